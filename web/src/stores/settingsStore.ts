// The main window's one copy of the settings record, the device lists, the custom-sound flags and a busy
// flag per setting. Writes are optimistic: the new value shows at once and the old one comes back when
// the backend refuses. A failed load keeps the last good record and exposes the backend's text in `error`.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { commands, type AppSettings, type AudioDevice, type CustomSounds, type Result } from "../bindings";
import { listen } from "../bridge/core";
import { setLanguage } from "../i18n";
import { errorText } from "../lib/errors";
import { syncWindowChrome } from "../lib/windowChrome";

export type SettingKey = keyof AppSettings;

export interface SettingsState {
  settings: AppSettings | null;
  defaultSettings: AppSettings | null;
  isLoading: boolean;
  isUpdating: Record<string, boolean>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: CustomSounds;
  // The last failed load's text (null after a good load), and the last failed write's text per key.
  error: string | null;
  writeErrors: Record<string, string>;

  initialize(): Promise<void>;
  refreshSettings(): Promise<void>;
  refreshAudioDevices(): Promise<void>;
  refreshOutputDevices(): Promise<void>;
  checkCustomSounds(): Promise<void>;
  playTestSound(kind: "start" | "stop"): Promise<void>;
  loadDefaultSettings(): Promise<void>;
  getSetting<K extends SettingKey>(key: K): AppSettings[K] | undefined;
  isUpdatingKey(key: string): boolean;
  updateSetting<K extends SettingKey>(key: K, value: AppSettings[K]): Promise<void>;
  resetSetting(key: SettingKey): Promise<void>;
  updateBinding(id: string, binding: string): Promise<void>;
  resetBinding(id: string): Promise<void>;
}

export const DEFAULT_DEVICE: AudioDevice = { index: "default", name: "Default", is_default: true };

function deviceArgument(value: unknown): string {
  return value === "Default" || value === null || value === undefined ? "default" : String(value);
}

type Writer = (value: any) => Promise<Result<null, string>>;

// The only settings written to the backend, each through its one command.
export const SETTING_WRITERS: Partial<Record<SettingKey, Writer>> = {
  always_on_microphone: (v) => commands.updateMicrophoneMode(v),
  audio_feedback: (v) => commands.changeAudioFeedbackSetting(v),
  audio_feedback_volume: (v) => commands.changeAudioFeedbackVolumeSetting(v),
  sound_theme: (v) => commands.changeSoundThemeSetting(v),
  start_hidden: (v) => commands.changeStartHiddenSetting(v),
  autostart_enabled: (v) => commands.changeAutostartSetting(v),
  update_checks_enabled: (v) => commands.changeUpdateChecksSetting(v),
  push_to_talk: (v) => commands.changePttSetting(v),
  selected_microphone: (v) => commands.setSelectedMicrophone(deviceArgument(v)),
  clamshell_microphone: (v) => commands.setClamshellMicrophone(v === "Default" ? "default" : v),
  selected_output_device: (v) => commands.setSelectedOutputDevice(deviceArgument(v)),
  recording_retention_period: (v) => commands.updateRecordingRetentionPeriod(v),
  translate_to_english: (v) => commands.changeTranslateToEnglishSetting(v),
  selected_language: (v) => commands.changeSelectedLanguageSetting(v),
  overlay_position: (v) => commands.changeOverlayPositionSetting(v),
  debug_mode: (v) => commands.changeDebugModeSetting(v),
  custom_words: (v) => commands.updateCustomWords(v),
  word_correction_threshold: (v) => commands.changeWordCorrectionThresholdSetting(v),
  paste_delay_ms: (v) => commands.changePasteDelayMsSetting(v),
  paste_method: (v) => commands.changePasteMethodSetting(v),
  typing_tool: (v) => commands.changeTypingToolSetting(v),
  external_script_path: (v) => commands.changeExternalScriptPathSetting(v),
  clipboard_handling: (v) => commands.changeClipboardHandlingSetting(v),
  auto_submit: (v) => commands.changeAutoSubmitSetting(v),
  auto_submit_key: (v) => commands.changeAutoSubmitKeySetting(v),
  history_limit: (v) => commands.updateHistoryLimit(v),
  post_process_enabled: (v) => commands.changePostProcessEnabledSetting(v),
  post_process_selected_prompt_id: (v) => commands.setPostProcessSelectedPrompt(v),
  mute_while_recording: (v) => commands.changeMuteWhileRecordingSetting(v),
  append_trailing_space: (v) => commands.changeAppendTrailingSpaceSetting(v),
  log_level: (v) => commands.setLogLevel(v),
  app_language: (v) => commands.changeAppLanguageSetting(v),
  ui_theme: (v) => commands.changeUiThemeSetting(v),
  experimental_enabled: (v) => commands.changeExperimentalEnabledSetting(v),
  lazy_stream_close: (v) => commands.changeLazyStreamCloseSetting(v),
  show_tray_icon: (v) => commands.changeShowTrayIconSetting(v),
  whisper_accelerator: (v) => commands.changeWhisperAcceleratorSetting(v),
  ort_accelerator: (v) => commands.changeOrtAcceleratorSetting(v),
  whisper_gpu_device: (v) => commands.changeWhisperGpuDevice(v),
  ort_gpu_device: (v) => commands.changeOrtGpuDevice(v),
  extra_recording_buffer_ms: (v) => commands.changeExtraRecordingBufferSetting(v),
};

// Settings changed in the store by their own operations, never by `updateSetting`'s table.
const WRITTEN_ELSEWHERE = new Set<string>(["bindings", "selected_model"]);

export function normalizeSettings(raw: AppSettings): AppSettings {
  return {
    ...raw,
    always_on_microphone: raw.always_on_microphone ?? false,
    selected_microphone: raw.selected_microphone ?? "Default",
    clamshell_microphone: raw.clamshell_microphone ?? "Default",
    selected_output_device: raw.selected_output_device ?? "Default",
  };
}

// The "Default" entry first, then the backend's devices without any of its own "Default" entries.
export function deviceList(devices: AudioDevice[] | null): AudioDevice[] {
  const named = (devices ?? []).filter((d) => d.name !== "Default" && d.name !== "default");
  return [DEFAULT_DEVICE, ...named];
}

async function loadDevices(load: () => Promise<Result<AudioDevice[], string>>, failure: string): Promise<AudioDevice[]> {
  try {
    const answer = await load();
    return deviceList(answer.status === "ok" ? answer.data : null);
  } catch (e) {
    console.error(failure, e);
    return deviceList(null);
  }
}

export function createSettingsStore() {
  let pendingInitialize: Promise<void> | null = null;
  let pendingMicrophones: Promise<void> | null = null;
  let modelListener = false;

  return createStore<SettingsState>()((set, get) => {
    const setBusy = (key: string, busy: boolean) => set((s) => ({ isUpdating: { ...s.isUpdating, [key]: busy } }));
    const setWriteError = (key: string, text: string | null) =>
      set((s) => {
        const next = { ...s.writeErrors };
        if (text === null) delete next[key];
        else next[key] = text;
        return { writeErrors: next };
      });

    return {
      settings: null,
      defaultSettings: null,
      isLoading: true,
      isUpdating: {},
      audioDevices: [],
      outputDevices: [],
      customSounds: { start: false, stop: false },
      error: null,
      writeErrors: {},

      initialize() {
        // Views that mount while the first load runs share it.
        pendingInitialize ??= (async () => {
          await Promise.all([get().loadDefaultSettings(), get().refreshSettings(), get().checkCustomSounds()]);
          if (!modelListener) {
            modelListener = true;
            await listen("model-state-changed", () => void get().refreshSettings()).catch((e: unknown) =>
              console.error("Failed to listen to model-state-changed:", e),
            );
          }
        })();
        return pendingInitialize;
      },

      async refreshSettings() {
        try {
          const answer = await commands.getAppSettings();
          if (answer.status === "ok") {
            const settings = normalizeSettings(answer.data);
            set({ settings, isLoading: false, error: null });
            await setLanguage(settings.app_language);
            syncWindowChrome("standard");
          } else {
            console.error("Failed to load settings:", answer.error);
            set({ isLoading: false, error: answer.error });
          }
        } catch (e) {
          console.error("Failed to load settings:", e);
          set({ isLoading: false, error: errorText(e) });
        }
      },

      refreshAudioDevices() {
        pendingMicrophones ??= loadDevices(() => commands.getAvailableMicrophones(), "Failed to load audio devices:")
          .then((audioDevices) => set({ audioDevices }))
          .finally(() => {
            pendingMicrophones = null;
          });
        return pendingMicrophones;
      },

      async refreshOutputDevices() {
        const outputDevices = await loadDevices(
          () => commands.getAvailableOutputDevices(),
          "Failed to load output devices:",
        );
        set({ outputDevices });
      },

      async checkCustomSounds() {
        try {
          const answer = await commands.checkCustomSounds();
          set({ customSounds: { start: !!answer.start, stop: !!answer.stop } });
        } catch (e) {
          console.error("Failed to check custom sounds:", e);
        }
      },

      async playTestSound(kind) {
        try {
          await commands.playTestSound(kind);
        } catch (e) {
          console.error(`Failed to play test sound (${kind}):`, e);
        }
      },

      async loadDefaultSettings() {
        try {
          const answer = await commands.getDefaultSettings();
          if (answer.status === "ok") set({ defaultSettings: answer.data });
          else console.error("Failed to load default settings:", answer.error);
        } catch (e) {
          console.error("Failed to load default settings:", e);
        }
      },

      getSetting(key) {
        return get().settings?.[key];
      },

      isUpdatingKey(key) {
        return get().isUpdating[key] ?? false;
      },

      async updateSetting(key, value) {
        const before = get().settings;
        const remembered = before?.[key];
        setBusy(key, true);
        if (before) set((s) => ({ settings: s.settings ? { ...s.settings, [key]: value } : s.settings }));
        const writer = SETTING_WRITERS[key];
        try {
          if (!writer) {
            if (!WRITTEN_ELSEWHERE.has(key)) console.warn("No handler for setting: " + key);
            return;
          }
          let failure: string | null = null;
          try {
            const answer = await writer(value);
            if (answer.status === "error") failure = answer.error;
          } catch (e) {
            failure = errorText(e);
          }
          if (failure === null) {
            setWriteError(key, null);
            return;
          }
          console.error("Failed to update setting " + key, failure);
          setWriteError(key, failure);
          // Only this key goes back; overlapping writes of other keys keep their values.
          if (before) set((s) => ({ settings: s.settings ? { ...s.settings, [key]: remembered } : s.settings }));
        } finally {
          setBusy(key, false);
        }
      },

      async resetSetting(key) {
        const defaults = get().defaultSettings;
        if (!defaults || !(key in defaults)) return;
        await get().updateSetting(key, defaults[key]);
      },

      async updateBinding(id, binding) {
        const busyKey = "binding_" + id;
        setBusy(busyKey, true);
        const remembered = get().settings?.bindings?.[id]?.current_binding;
        const putBinding = (text: string) =>
          set((s) => {
            const old = s.settings?.bindings?.[id];
            if (!s.settings || !old) return {};
            return { settings: { ...s.settings, bindings: { ...s.settings.bindings, [id]: { ...old, current_binding: text } } } };
          });
        putBinding(binding);
        try {
          let failure: string | null = null;
          try {
            const answer = await commands.changeBinding(id, binding);
            if (answer.status === "error") failure = answer.error;
            else if (!answer.data.success) failure = answer.data.error || "Failed to update binding";
          } catch (e) {
            failure = errorText(e);
          }
          if (failure !== null) {
            console.error("Failed to update binding " + id, failure);
            if (remembered !== undefined) putBinding(remembered);
            throw new Error(failure);
          }
        } finally {
          setBusy(busyKey, false);
        }
      },

      async resetBinding(id) {
        const busyKey = "binding_" + id;
        setBusy(busyKey, true);
        try {
          await commands.resetBinding(id);
          await get().refreshSettings();
        } catch (e) {
          console.error("Failed to reset binding " + id, e);
        } finally {
          setBusy(busyKey, false);
        }
      },
    };
  });
}

export const settingsStore = createSettingsStore();

export function useSettingsStore<T>(selector: (s: SettingsState) => T): T {
  return useStore(settingsStore, selector);
}
