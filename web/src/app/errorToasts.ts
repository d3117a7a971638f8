// The backend's error events that the main window announces as toasts for the whole life of the page.
import { useEffect } from "react";
import { listen, type UnlistenFn } from "../bridge/core";
import { t } from "../i18n";
import { platformName } from "../lib/platform";
import { settingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";

interface RecordingError {
  error_type?: string;
  detail?: string | null;
}

interface TranscriptionFailure {
  error_type?: string;
  detail?: string | null;
}

interface ModelStateEvent {
  event_type?: string;
  model_id?: string | null;
  model_name?: string | null;
  error?: string | null;
}

export function showRecordingError(payload: RecordingError): void {
  if (payload.error_type === "microphone_permission_denied") {
    toast.error(t("errors.micPermissionDeniedTitle"), {
      description: t(`errors.micPermissionDenied.${platformName()}`, {
        defaultValue: t("errors.micPermissionDenied.generic"),
      }),
    });
  } else if (payload.error_type === "no_input_device") {
    toast.error(t("errors.noInputDeviceTitle"), { description: t("errors.noInputDevice") });
  } else if (payload.error_type === "no_audio") {
    // Worded for how the recording was made: a shortcut held, or one pressed to start and again to stop.
    const toggle = settingsStore.getState().settings?.push_to_talk === false;
    toast.error(t("errors.noAudioTitle"), {
      description: t(toggle ? "errors.noAudioToggle" : "errors.noAudio"),
      waitUntilSeen: true,
    });
  } else {
    toast.error(t("errors.recordingFailed", { error: payload.detail || "Unknown error" }));
  }
}

export function showPasteError(): void {
  toast.error(t("errors.pasteFailedTitle"), { description: t("errors.pasteFailed") });
}

// Why a dictation pasted nothing. Like a recording with no speech, it waits for the user to open the window.
export function showTranscriptionFailure(payload: TranscriptionFailure): void {
  const description =
    payload.error_type === "no_model"
      ? t("errors.transcriptionNoModel")
      : payload.error_type === "model_load_failed"
        ? t("errors.transcriptionModelLoadFailed")
        : t("errors.transcriptionFailed", { error: payload.detail || "Unknown error" });
  toast.error(t("errors.transcriptionFailedTitle"), { description, waitUntilSeen: true });
}

export function showModelStateError(payload: ModelStateEvent): void {
  if (payload.event_type !== "loading_failed") return;
  const model = payload.model_name || t("errors.modelLoadFailedUnknown");
  toast.error(t("errors.modelLoadFailed", { model }), { description: payload.error ?? undefined });
}

export function useBackendErrorToasts(): void {
  useEffect(() => {
    let gone = false;
    const ends: UnlistenFn[] = [];
    const subscribe = <T,>(event: string, handle: (payload: T) => void) =>
      listen<T>(event, (record) => handle(record.payload)).then(
        (end) => (gone ? void end() : ends.push(end)),
        (e: unknown) => console.error(`Failed to listen to ${event}:`, e),
      );
    void subscribe<RecordingError>("recording-error", (p) => showRecordingError(p ?? {}));
    void subscribe<unknown>("paste-error", showPasteError);
    void subscribe<TranscriptionFailure>("transcription-failed", (p) => showTranscriptionFailure(p ?? {}));
    void subscribe<ModelStateEvent>("model-state-changed", (p) => showModelStateError(p ?? {}));
    return () => {
      gone = true;
      ends.forEach((end) => void end());
    };
  }, []);
}
