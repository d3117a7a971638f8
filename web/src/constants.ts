export const PRODUCT_NAME = "Velmar";
// Shown when the shell cannot answer the version query.
export const FALLBACK_VERSION = "0.1.0";
