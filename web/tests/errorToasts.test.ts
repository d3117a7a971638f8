import { beforeEach, describe, expect, it } from "vitest";
import { installShell } from "./mock-shell";
import { setLanguage } from "../src/i18n";
import { showRecordingError } from "../src/app/errorToasts";
import { toastStore } from "../src/stores/toastStore";

installShell("main");

beforeEach(() => {
  toastStore.setState({ toasts: [] });
});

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
