import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell } from "./mock-shell";
import { setLanguage } from "../src/i18n";
import { showPasteError, showRecordingError, showTranscriptionFailure } from "../src/app/errorToasts";
import { settingsStore } from "../src/stores/settingsStore";
import { TOAST_LIFETIME_MS, toastStore } from "../src/stores/toastStore";
import type { AppSettings } from "../src/bindings";

installShell("main");

beforeEach(() => {
  toastStore.setState({ toasts: [] });
  settingsStore.setState({ settings: null });
});

const mode = (push_to_talk: boolean) => settingsStore.setState({ settings: { push_to_talk } as AppSettings });

describe("recording errors", () => {
  it.each([
    ["en", "no_audio", "Nothing Was Recorded", "The microphone delivered no speech while the shortcut was held."],
    ["ru", "no_audio", "Ничего не записано", "Пока сочетание клавиш было нажато, микрофон не передал речи."],
    ["en", "no_input_device", "No Microphone Found", "No audio input device was detected."],
    ["en", "unknown", "Failed to start recording: Recorder not available", undefined],
  ])("in %s, %s shows its own toast", async (language, type, title, description) => {
    await setLanguage(language);
    showRecordingError({ error_type: type, detail: "Recorder not available" });
    const [toast] = toastStore.getState().toasts;
    expect([toast.kind, toast.title]).toEqual(["error", title]);
    if (description) expect(toast.description).toContain(description);
    else expect(toast.description).toBeUndefined();
  });
});

describe("nothing recorded, in the words of the recording mode", () => {
  it.each([
    ["en", true, "while the shortcut was held"],
    ["en", false, "while recording was on"],
    ["ru", true, "Пока сочетание клавиш было нажато"],
    ["ru", false, "Пока шла запись"],
  ])("in %s with push-to-talk %s: %s", async (language, pushToTalk, wording) => {
    await setLanguage(language);
    mode(pushToTalk);
    showRecordingError({ error_type: "no_audio", detail: "Recording produced no audio samples" });
    expect(toastStore.getState().toasts[0].description).toContain(wording);
  });

  it("before the settings have loaded, speaks of the default mode (push-to-talk)", async () => {
    await setLanguage("en");
    showRecordingError({ error_type: "no_audio" });
    expect(toastStore.getState().toasts[0].description).toContain("while the shortcut was held");
  });
});

describe("a dictation that could not be transcribed", () => {
  it.each([
    ["ru", "no_model", "Текст не вставлен", "Не выбрана модель распознавания речи"],
    ["en", "no_model", "Nothing Was Pasted", "No speech model is selected"],
    ["en", "model_load_failed", "Nothing Was Pasted", "The speech model could not be loaded"],
    ["ru", "model_load_failed", "Текст не вставлен", "Не удалось загрузить модель распознавания речи"],
    ["en", "transcription_failed", "Nothing Was Pasted", "could not be transcribed: Whisper transcription failed: bad input"],
    ["ru", "transcription_failed", "Текст не вставлен", "Не удалось распознать запись: Whisper transcription failed: bad input"],
  ])("in %s, %s says why nothing was pasted", async (language, type, title, description) => {
    await setLanguage(language);
    showTranscriptionFailure({ error_type: type, detail: "Whisper transcription failed: bad input" });
    const [toast] = toastStore.getState().toasts;
    expect([toast.kind, toast.title]).toEqual(["error", title]);
    expect(toast.description).toContain(description);
  });
});

describe("a dictation's failure raised while the window is hidden", () => {
  // The page's document as the web view reports it: hidden while the window is in the tray.
  class Page extends EventTarget {
    visibilityState: DocumentVisibilityState = "hidden";
    show() {
      this.visibilityState = "visible";
      this.dispatchEvent(new Event("visibilitychange"));
    }
  }
  let page: Page;

  beforeEach(async () => {
    await setLanguage("en");
    vi.useFakeTimers();
    page = new Page();
    vi.stubGlobal("document", page);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const titles = () => toastStore.getState().toasts.map((t) => t.title);

  it.each([
    ["nothing recorded", () => showRecordingError({ error_type: "no_audio" }), "Nothing Was Recorded"],
    ["nothing pasted", () => showTranscriptionFailure({ error_type: "no_model" }), "Nothing Was Pasted"],
  ])("%s stays until the page is shown, then runs its time", (_, raise, title) => {
    raise();
    vi.advanceTimersByTime(TOAST_LIFETIME_MS * 10);
    expect(titles()).toEqual([title]);

    page.show();
    vi.advanceTimersByTime(TOAST_LIFETIME_MS - 1);
    expect(titles()).toEqual([title]);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual([]);
  });

  it("on a page already shown it goes after its time, like any toast", () => {
    page.visibilityState = "visible";
    showTranscriptionFailure({ error_type: "no_model" });
    vi.advanceTimersByTime(TOAST_LIFETIME_MS);
    expect(titles()).toEqual([]);
  });

  it("other toasts do not wait for the page", () => {
    showPasteError();
    vi.advanceTimersByTime(TOAST_LIFETIME_MS);
    expect(titles()).toEqual([]);
  });
});
