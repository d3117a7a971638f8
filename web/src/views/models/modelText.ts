// How a model's name, description, size and languages read on its card, and how a failed download reads.
import type { TFunction } from "i18next";
import type { ModelInfo } from "../../bindings";
import { recognitionLanguageLabel } from "../../lib/recognitionLanguages";

function translatedOr(t: TFunction, key: string, fallback: string): string {
  const text = t(key);
  return text !== key ? text : fallback;
}

export const modelDisplayName = (t: TFunction, m: ModelInfo) => translatedOr(t, `onboarding.models.${m.id}.name`, m.name);

export function modelDescription(t: TFunction, m: ModelInfo): string {
  if (m.is_custom) return t("onboarding.customModelDescription");
  return translatedOr(t, `onboarding.models.${m.id}.description`, m.description);
}

// A failed download as the pages keep it: the backend's whole text, and whether no address's host name could
// be looked up.
export interface DownloadFailure {
  error: string;
  offline: boolean;
}

// The "model-download-failed" payload; a payload without the flag counts as an ordinary failure.
export function downloadFailureOf(payload: { error?: unknown; offline?: unknown }): DownloadFailure {
  return { error: typeof payload.error === "string" ? payload.error : "", offline: payload.offline === true };
}

// The short line a toast and a card show; the backend's text, which names every address tried, stays
// behind the card's details.
export function downloadFailureLine(t: TFunction, modelName: string, failure: DownloadFailure): string {
  return t(failure.offline ? "modelSelector.downloadFailedOffline" : "modelSelector.downloadFailedShort", { modelName });
}

export function sizeText(sizeMb: number | null | undefined, locale?: string): string {
  if (typeof sizeMb !== "number" || !Number.isFinite(sizeMb) || sizeMb <= 0) return "Unknown size";
  const fmt = (v: number, decimals: number) => v.toLocaleString(locale, { minimumFractionDigits: 0, maximumFractionDigits: decimals });
  if (sizeMb >= 1024) {
    const gb = sizeMb / 1024;
    return `${fmt(gb, gb < 10 ? 1 : 0)} GB`;
  }
  return `${fmt(sizeMb, sizeMb < 100 ? 1 : 0)} MB`;
}

export function languageText(t: TFunction, languages: string[]): { text: string; tooltip: string } | null {
  if (languages.length === 0) return null;
  if (languages.length === 1)
    return {
      text: t("modelSelector.capabilities.languageOnly", { language: recognitionLanguageLabel(languages[0]) ?? languages[0] }),
      tooltip: t("modelSelector.capabilities.singleLanguage"),
    };
  return { text: t("modelSelector.capabilities.multiLanguage"), tooltip: t("modelSelector.capabilities.languageSelection") };
}
