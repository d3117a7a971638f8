// The settings view hook: the store's values and operations; mounting while the store still loads starts
// the store's initialisation (shared by every view that mounts meanwhile).
import { useEffect } from "react";
import { settingsStore, useSettingsStore } from "./settingsStore";

export function useSettings() {
  const state = useSettingsStore((s) => s);
  useEffect(() => {
    if (settingsStore.getState().isLoading) void settingsStore.getState().initialize();
  }, []);
  return {
    settings: state.settings,
    isLoading: state.isLoading,
    isUpdating: state.isUpdatingKey,
    audioDevices: state.audioDevices,
    outputDevices: state.outputDevices,
    audioFeedbackEnabled: state.settings?.audio_feedback ?? false,
    error: state.error,
    writeErrors: state.writeErrors,
    updateSetting: state.updateSetting,
    resetSetting: state.resetSetting,
    refreshSettings: state.refreshSettings,
    refreshAudioDevices: state.refreshAudioDevices,
    refreshOutputDevices: state.refreshOutputDevices,
    updateBinding: state.updateBinding,
    resetBinding: state.resetBinding,
    getSetting: state.getSetting,
  };
}
