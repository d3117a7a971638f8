import { describe, expect, it, vi } from "vitest";
import { callsOf, installShell, answerFrom } from "./mock-shell";
import { commands } from "../src/bindings";
import i18n, { LANGUAGES, normalizeLanguage, resources, setLanguage, syncLanguageFromSettings, t } from "../src/i18n";
import { FILTER_LANGUAGES, RECOGNITION_LANGUAGES, recognitionLanguageLabel } from "../src/lib/recognitionLanguages";

const shell = installShell("main");

function keysOf(tree: object, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === "object" && v !== null ? keysOf(v, `${prefix}${k}.`) : [`${prefix}${k}`],
  );
}

describe("resources", () => {
  const en = keysOf(resources.en.translation).sort();
  const ru = keysOf(resources.ru.translation).sort();

  it("hold the same keys in both languages", () => {
    expect(ru).toEqual(en);
    expect(en).toHaveLength(413);
  });

  it("hold only non-empty plain texts", () => {
    for (const lang of ["en", "ru"] as const) {
      for (const key of en) {
        const text = i18n.getResource(lang, "translation", key);
        expect(typeof text, `${lang} ${key}`).toBe("string");
        expect(text.trim(), `${lang} ${key}`).not.toBe("");
        expect(text, `${lang} ${key}`).not.toMatch(/<[a-z/]/i);
      }
    }
  });

  it("list the two interface languages in order", () => {
    expect(LANGUAGES.map((l) => [l.code, l.nativeName])).toEqual([
      ["en", "English"],
      ["ru", "Русский"],
    ]);
  });
});

describe("language normalisation", () => {
  it.each([
    ["en-GB", "en"],
    ["EN", "en"],
    ["RU", "ru"],
    ["ru-RU", "ru"],
    ["fr", null],
    ["", null],
    [null, null],
    ["english", null],
  ])("%s gives %s", (code, expected) => {
    expect(normalizeLanguage(code)).toBe(expected);
  });

  it.each([
    ["en-GB", "en"],
    ["fr", "ru"],
    ["", "ru"],
  ])("setting %s shows %s", async (code, shown) => {
    await setLanguage("en");
    await setLanguage(code);
    expect(i18n.language).toBe(shown);
  });
});

describe("lookup", () => {
  it("fills placeholders in either language", async () => {
    await setLanguage("en");
    expect(t("recognitionTab.fileTranscription.queue.addedMultiple", { count: 5 })).toBe("5 files added");
    await setLanguage("ru");
    expect(t("recognitionTab.fileTranscription.queue.addedMultiple", { count: 5 })).toBe("Добавлено файлов: 5");
  });

  it("leaves a placeholder without its value as it stands and inserts markup unescaped", async () => {
    await setLanguage("en");
    expect(t("errors.recordingFailed")).toBe("Failed to start recording: {{error}}");
    expect(t("errors.recordingFailed", { error: "<b>x</b>" })).toBe("Failed to start recording: <b>x</b>");
  });

  it("shows a missing key as the key, or the default value when one is given", async () => {
    await setLanguage("en");
    expect(t("no.such.key")).toBe("no.such.key");
    expect(t("no.such.key", { defaultValue: "fallback" })).toBe("fallback");
    expect(t("no.such.key", "second argument")).toBe("second argument");
    expect(t("errors.micPermissionDenied.plan9", { defaultValue: t("errors.micPermissionDenied.generic") })).toBe(
      resources.en.translation.errors.micPermissionDenied.generic,
    );
  });

  it("falls back to Russian, then English", async () => {
    i18n.addResource("ru", "translation", "probe.ruOnly", "только русский");
    i18n.addResource("en", "translation", "probe.enOnly", "english only");
    await setLanguage("en");
    expect(t("probe.ruOnly")).toBe("только русский");
    await setLanguage("ru");
    expect(t("probe.enOnly")).toBe("english only");
  });
});

describe("language from the settings", () => {
  it.each([
    ["the stored language", { ok: true, value: { app_language: "en-US" } }, "en"],
    ["Russian on an error answer", { ok: false, error: "Command get_app_settings is not available in this build" }, "ru"],
  ] as const)("takes %s", async (_name, answer, expected) => {
    await setLanguage("en");
    if (expected === "en") await setLanguage("ru");
    shell.respond = answerFrom({ get_app_settings: answer as never });
    await syncLanguageFromSettings();
    expect(i18n.language).toBe(expected);
    expect(callsOf(shell, "get_app_settings").length).toBeGreaterThan(0);
  });

  it("takes Russian and warns when the call throws", async () => {
    await setLanguage("en");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const call = vi.spyOn(commands, "getAppSettings").mockRejectedValue(new Error("page fault"));
    await syncLanguageFromSettings();
    call.mockRestore();
    expect(i18n.language).toBe("ru");
    expect(warn.mock.calls[0][0]).toBe("Failed to sync language from settings:");
    warn.mockRestore();
  });
});

describe("recognition languages", () => {
  it("hold 103 entries, auto first and su last, with both Chinese scripts", () => {
    expect(RECOGNITION_LANGUAGES).toHaveLength(103);
    expect(RECOGNITION_LANGUAGES[0]).toEqual({ value: "auto", label: "Auto Detect" });
    expect(RECOGNITION_LANGUAGES.at(-1)?.value).toBe("su");
    expect(recognitionLanguageLabel("zh-Hans")).toBe("Simplified Chinese");
    expect(recognitionLanguageLabel("zh-Hant")).toBe("Traditional Chinese");
    expect(new Set(RECOGNITION_LANGUAGES.map((l) => l.value)).size).toBe(103);
    expect(FILTER_LANGUAGES.some((l) => l.value === "auto")).toBe(false);
    expect(recognitionLanguageLabel("xx")).toBeUndefined();
  });
});

describe("help pointers", () => {
  // Each pointer names the control by the label it carries where it really is.
  it.each(["en", "ru"] as const)("in %s name controls the pages have", async (lang) => {
    await setLanguage(lang);
    const has = (key: string, label: string) => expect(t(key).toLocaleLowerCase(), key).toContain(t(label).toLocaleLowerCase());
    has("help.quickStart.step1.description", "home.setup.manageModels");
    has("help.quality.tip4", "home.setup.manageModels");
    has("help.modes.hint", "recognitionTab.modeTitle");
    has("help.faq.hotkeyConflict.answer", "sidebar.home");
    has("help.faq.noTextInserted.answer", "settings.debug.pasteDelay.title");
    has("help.faq.noTextInserted.answer", "sidebar.debug");
  });
});
