// What both capture modes share: the state a capture shows, and the writes that end it (a new combination,
// with the previous one written back when the backend refuses it; the previous one restored on cancel).
import { t } from "../../i18n";
import { errorText } from "../../lib/errors";
import { settingsStore } from "../../stores/settingsStore";
import { toast } from "../../stores/toastStore";

export interface Capture {
  capturing: boolean;
  // The captured keys as shortcut text so far ("" before the first key).
  captured: string;
  start(): void;
}

export async function writeCombination(id: string, text: string, previous: string) {
  const { updateBinding } = settingsStore.getState();
  try {
    await updateBinding(id, text);
  } catch (e) {
    console.error("Failed to change binding:", e);
    toast.error(t("settings.general.shortcut.errors.set", { error: errorText(e) }));
    if (!previous) return;
    try {
      await updateBinding(id, previous);
    } catch (again) {
      console.error("Failed to reset binding:", again);
      toast.error(t("settings.general.shortcut.errors.reset"));
    }
  }
}

export async function restorePrevious(id: string, previous: string) {
  try {
    await settingsStore.getState().updateBinding(id, previous);
  } catch (e) {
    console.error("Failed to restore original binding:", e);
    toast.error(t("settings.general.shortcut.errors.restore"));
  }
}
