import { beforeEach, describe, expect, it, vi } from "vitest";
import { answerFrom, callsOf, deliver, flush, installShell, type Answer } from "./mock-shell";
import i18n from "../src/i18n";
import { createSettingsStore, deviceList } from "../src/stores/settingsStore";
import type { AppSettings } from "../src/bindings";

const shell = installShell("main");

const record = (over: Partial<AppSettings> = {}): AppSettings =>
  ({
    bindings: { transcribe: { id: "transcribe", name: "Dictate", description: "", default_binding: "ctrl+space", current_binding: "ctrl+space" } },
    push_to_talk: false,
    audio_feedback: true,
    external_script_path: null,
    app_language: "en",
    selected_microphone: null,
    ...over,
  }) as AppSettings;

const ok = (value: unknown = null): Answer => ({ ok: true, value });

beforeEach(() => {
  shell.calls.length = 0;
  shell.listeners.length = 0;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

async function loaded(extra: Parameters<typeof answerFrom>[0] = {}, settings = record()) {
  shell.respond = answerFrom({ get_app_settings: ok(settings), sync_window_chrome_command: ok(), ...extra });
  const store = createSettingsStore();
  await store.getState().refreshSettings();
  return store;
}

describe("loading", () => {
  it("normalises the record, switches the language and syncs the window chrome", async () => {
    await i18n.changeLanguage("ru");
    const store = await loaded({}, record({ app_language: "en-GB" }));
    const s = store.getState();
    expect(s.settings).toMatchObject({ selected_microphone: "Default", clamshell_microphone: "Default", selected_output_device: "Default", always_on_microphone: false });
    expect(s.isLoading).toBe(false);
    expect(i18n.language).toBe("en");
    await flush();
    expect(callsOf(shell, "sync_window_chrome_command").map((c) => c.args)).toEqual([{ surface: "standard" }]);
  });

  it("keeps the last good record and shows the backend's text when a later load fails", async () => {
    const store = await loaded();
    shell.respond = answerFrom({});
    await store.getState().refreshSettings();
    expect(store.getState().settings?.audio_feedback).toBe(true);
    expect(store.getState().error).toBe("Command get_app_settings is not available in this build");
  });

  it("ends loading with no record when the first load fails", async () => {
    shell.respond = answerFrom({});
    const store = createSettingsStore();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ isLoading: false, settings: null, defaultSettings: null });
    expect(store.getState().error).toMatch(/not available/);
  });

  it("reloads on any model-state-changed event", async () => {
    shell.respond = answerFrom({ get_app_settings: ok(record()), get_default_settings: ok(record()), check_custom_sounds: ok({ start: true, stop: false }) });
    const store = createSettingsStore();
    await store.getState().initialize();
    expect(store.getState().customSounds).toEqual({ start: true, stop: false });
    const before = callsOf(shell, "get_app_settings").length;
    deliver(shell, "model-state-changed", { event_type: "unloaded" });
    await flush();
    expect(callsOf(shell, "get_app_settings").length).toBe(before + 1);
  });
});

describe("writing a setting", () => {
  it("shows the value at once and keeps it when the backend agrees", async () => {
    let release!: () => void;
    const store = await loaded({ change_ptt_setting: () => ok() });
    shell.respond = ((inner) => async (call) => {
      if (call.cmd === "change_ptt_setting") await new Promise<void>((r) => (release = r));
      return inner(call);
    })(shell.respond);
    const write = store.getState().updateSetting("push_to_talk", true);
    expect(store.getState().settings?.push_to_talk).toBe(true);
    expect(store.getState().isUpdatingKey("push_to_talk")).toBe(true);
    await flush();
    release();
    await write;
    expect(store.getState().settings?.push_to_talk).toBe(true);
    expect(store.getState().isUpdatingKey("push_to_talk")).toBe(false);
    expect(callsOf(shell, "change_ptt_setting")[0].args).toEqual({ enabled: true });
  });

  it("puts back only its own key when refused, and shows why", async () => {
    const store = await loaded({ change_audio_feedback_setting: () => ok() });
    await Promise.all([store.getState().updateSetting("push_to_talk", true), store.getState().updateSetting("audio_feedback", false)]);
    expect(store.getState().settings).toMatchObject({ push_to_talk: false, audio_feedback: false });
    expect(store.getState().writeErrors).toEqual({ push_to_talk: "Command change_ptt_setting is not available in this build" });
    expect(store.getState().isUpdating).toEqual({ push_to_talk: false, audio_feedback: false });
  });

  it.each([
    ["Default", "default"],
    [null, "default"],
    ["USB Mic", "USB Mic"],
  ])("sends the microphone %s as %s", async (value, sent) => {
    const store = await loaded({ set_selected_microphone: ok() });
    await store.getState().updateSetting("selected_microphone", value);
    expect(callsOf(shell, "set_selected_microphone")[0].args).toEqual({ deviceName: sent });
    expect(store.getState().settings?.selected_microphone).toBe(value);
  });

  it("changes a setting without a command only in the page, with a warning", async () => {
    const store = await loaded();
    await store.getState().updateSetting("model_unload_timeout", "min5");
    expect(store.getState().settings?.model_unload_timeout).toBe("min5");
    expect(console.warn).toHaveBeenCalledWith("No handler for setting: model_unload_timeout");
  });

  it("resets nothing before the defaults have loaded, and writes the default after", async () => {
    const store = await loaded({ change_ptt_setting: ok(), get_default_settings: ok(record({ push_to_talk: true })) });
    await store.getState().resetSetting("push_to_talk");
    expect(callsOf(shell, "change_ptt_setting")).toEqual([]);
    await store.getState().loadDefaultSettings();
    await store.getState().resetSetting("push_to_talk");
    expect(callsOf(shell, "change_ptt_setting")[0].args).toEqual({ enabled: true });
  });
});

describe("bindings", () => {
  it.each([
    ["an unsuccessful answer without a reason", ok({ success: false, binding: null, error: "" }), "Failed to update binding"],
    ["an unsuccessful answer with its reason", ok({ success: false, binding: null, error: "taken" }), "taken"],
    ["an error answer", { ok: false, error: "bad shortcut" } as Answer, "bad shortcut"],
  ])("fails on %s and shows the old shortcut again", async (_name, answer, message) => {
    const store = await loaded({ change_binding: answer });
    await expect(store.getState().updateBinding("transcribe", "alt+x")).rejects.toThrow(message);
    expect(store.getState().settings?.bindings.transcribe?.current_binding).toBe("ctrl+space");
    expect(store.getState().isUpdatingKey("binding_transcribe")).toBe(false);
  });

  it("keeps a new shortcut the backend accepted", async () => {
    const store = await loaded({ change_binding: ok({ success: true, binding: null, error: null }) });
    await store.getState().updateBinding("transcribe", "alt+x");
    expect(store.getState().settings?.bindings.transcribe?.current_binding).toBe("alt+x");
    expect(callsOf(shell, "change_binding")[0].args).toEqual({ id: "transcribe", binding: "alt+x" });
  });
});

describe("device lists", () => {
  it("begin with exactly one Default entry", () => {
    const list = deviceList([
      { index: "0", name: "default", is_default: true },
      { index: "1", name: "USB Mic", is_default: false },
      { index: "2", name: "Default", is_default: false },
    ]);
    expect(list.map((d) => d.name)).toEqual(["Default", "USB Mic"]);
    expect(list[0]).toEqual({ index: "default", name: "Default", is_default: true });
  });

  it("offer the Default entry alone when the backend's list fails", async () => {
    const store = await loaded();
    await Promise.all([store.getState().refreshAudioDevices(), store.getState().refreshOutputDevices()]);
    expect(store.getState().audioDevices.map((d) => d.name)).toEqual(["Default"]);
    expect(store.getState().outputDevices.map((d) => d.name)).toEqual(["Default"]);
  });

  it("share one running microphone load", async () => {
    const store = await loaded({ get_available_microphones: ok([{ index: "1", name: "USB Mic", is_default: false }]) });
    await Promise.all([store.getState().refreshAudioDevices(), store.getState().refreshAudioDevices()]);
    expect(callsOf(shell, "get_available_microphones")).toHaveLength(1);
    expect(store.getState().audioDevices.map((d) => d.name)).toEqual(["Default", "USB Mic"]);
  });
});
