import { version } from "../package.json";

export const PRODUCT_NAME = "Velmar";
// Shown when the shell cannot answer the version query: the package's version, which a build test holds
// equal to the program's.
export const FALLBACK_VERSION = version;
export const WEBSITE_URL = "https://velmar.app/";
