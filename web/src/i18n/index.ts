// The translation lookup shared by both pages: resources, the language list, language switching and the
// document's language and direction. The resources are part of the bundle, so the first render has its texts.
import i18n from "i18next";
import { useSyncExternalStore } from "react";
import { initReactI18next } from "react-i18next";
import { commands } from "../bindings";
import en from "./locales/en";
import ru from "./locales/ru";

export interface InterfaceLanguage {
  code: string;
  name: string;
  nativeName: string;
  priority: number;
}

export const LANGUAGES: readonly InterfaceLanguage[] = [
  { code: "en", name: "English", nativeName: "English", priority: 1 },
  { code: "ru", name: "Russian", nativeName: "Русский", priority: 2 },
];

export const START_LANGUAGE = "ru";
export const resources = { en: { translation: en }, ru: { translation: ru } } as const;

void i18n.use(initReactI18next).init({
  resources,
  lng: START_LANGUAGE,
  fallbackLng: ["ru", "en"],
  keySeparator: ".",
  nsSeparator: false,
  interpolation: { escapeValue: false },
  initImmediate: false,
  returnNull: false,
  react: { useSuspense: false },
});

// Lower-cased exact code, else the part before the first "-"; null when neither is offered.
export function normalizeLanguage(code: string | null | undefined): string | null {
  if (!code) return null;
  const lower = code.toLowerCase();
  const offered = (c: string) => LANGUAGES.some((l) => l.code === c);
  if (offered(lower)) return lower;
  const base = lower.split("-")[0];
  return offered(base) ? base : null;
}

export function languageDirection(_code: string): "ltr" | "rtl" {
  return "ltr";
}

export function applyDocumentLanguage(code: string): void {
  if (typeof document === "undefined") return;
  document.documentElement.setAttribute("dir", languageDirection(code));
  document.documentElement.setAttribute("lang", code);
}

i18n.on("languageChanged", applyDocumentLanguage);

export function currentLanguage(): string {
  return i18n.language;
}

function onLanguageChange(notify: () => void): () => void {
  i18n.on("languageChanged", notify);
  return () => i18n.off("languageChanged", notify);
}

// The current interface language for a page's root: unlike the translation hook's own subscription, which
// starts only after the first paint, this also catches a change made between rendering and subscribing, so
// a language read at start is never lost. The root re-renders its whole tree with the new texts.
export function useInterfaceLanguage(): string {
  return useSyncExternalStore(onLanguageChange, currentLanguage);
}

export async function setLanguage(code?: string | null): Promise<void> {
  const next = normalizeLanguage(code) ?? START_LANGUAGE;
  if (next !== i18n.language) await i18n.changeLanguage(next);
}

// The overlay's one-time language choice: the stored interface language, Russian on any failure.
export async function syncLanguageFromSettings(): Promise<void> {
  try {
    const answer = await commands.getAppSettings();
    await setLanguage(answer.status === "ok" ? answer.data.app_language : null);
  } catch (e) {
    console.warn("Failed to sync language from settings:", e);
    await setLanguage(null);
  }
}

export const t = i18n.t.bind(i18n);
export default i18n;
