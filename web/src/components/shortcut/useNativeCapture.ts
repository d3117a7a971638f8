// The backend's own keyboard hook records the shortcut: it reports each key event with the combination the
// held keys make, and the release after a combination writes it.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { commands } from "../../bindings";
import { listen, type UnlistenFn } from "../../bridge/core";
import { t } from "../../i18n";
import { errorText } from "../../lib/errors";
import { settingsStore } from "../../stores/settingsStore";
import { toast } from "../../stores/toastStore";
import { useCaptureEnds } from "./captureEnds";
import { restorePrevious, writeCombination, type Capture } from "./bindingWrites";

interface NativeKeysEvent {
  hotkey_string?: string;
  is_key_down?: boolean;
}

export function useNativeCapture(id: string, box: RefObject<HTMLElement>, disabled: boolean): Capture {
  const [capturing, setCapturing] = useState(false);
  const [last, setLast] = useState("");
  // The running capture; events arriving when there is none (or after it ended) are ignored.
  const session = useRef<{ unlisten: UnlistenFn | null; previous: string; last: string; committing: boolean } | null>(null);
  const starting = useRef(false);

  const finish = useCallback(() => {
    const running = session.current;
    if (!running) return;
    session.current = null;
    void running.unlisten?.();
    commands.stopNativeKeysRecording().catch(() => undefined);
    setCapturing(false);
    setLast("");
  }, []);

  const start = useCallback(async () => {
    if (session.current || starting.current || disabled) return;
    starting.current = true;
    const running = {
      unlisten: null as UnlistenFn | null,
      previous: settingsStore.getState().settings?.bindings?.[id]?.current_binding ?? "",
      last: "",
      committing: false,
    };
    const onEvent = (payload: NativeKeysEvent | null) => {
      if (session.current !== running || running.committing || !payload) return;
      if (payload.is_key_down) {
        if (!payload.hotkey_string) return;
        running.last = payload.hotkey_string;
        setLast(running.last);
      } else if (running.last) {
        running.committing = true;
        void writeCombination(id, running.last, running.previous).finally(finish);
      }
    };
    try {
      // Listening first: the first key can come as soon as the backend's hook runs.
      running.unlisten = await listen<NativeKeysEvent>("native-keys-event", (e) => onEvent(e.payload));
      let failure: string | null = null;
      try {
        const answer = await commands.startNativeKeysRecording(id);
        if (answer.status === "error") failure = errorText(answer.error);
      } catch (e) {
        failure = errorText(e);
      }
      if (failure !== null) {
        void running.unlisten();
        console.error("Failed to start recording:", failure);
        toast.error(t("settings.general.shortcut.errors.set", { error: failure }));
        return;
      }
      session.current = running;
      setLast("");
      setCapturing(true);
    } catch (e) {
      console.error("Failed to start recording:", e);
      toast.error(t("settings.general.shortcut.errors.set", { error: errorText(e) }));
    } finally {
      starting.current = false;
    }
  }, [disabled, finish, id]);

  const cancel = useCallback(() => {
    const running = session.current;
    if (!running || running.committing) return;
    finish();
    if (running.previous) void restorePrevious(id, running.previous);
  }, [finish, id]);

  useCaptureEnds(capturing, box, cancel);

  // A control that goes away stops the backend's capture.
  useEffect(() => finish, [finish]);

  return { capturing, captured: last, start: () => void start() };
}
