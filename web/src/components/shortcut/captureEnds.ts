// What ends a shortcut capture besides its keys: a click outside the key box, and the page losing the
// keyboard (window blur, the shell's blur event, the document hidden). A capture left running would keep
// the binding suspended, or keep the backend watching every key of the session.
import { useEffect, type RefObject } from "react";
import { currentWindow } from "../../bridge/window";
import { subscribeWhileMounted } from "../../bridge/subscription";

export function useCaptureEnds(active: boolean, box: RefObject<HTMLElement>, cancel: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onClick = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) cancel();
    };
    const onHidden = () => {
      if (document.visibilityState === "hidden") cancel();
    };
    window.addEventListener("click", onClick, true);
    window.addEventListener("blur", cancel);
    document.addEventListener("visibilitychange", onHidden);
    const endShellBlur = subscribeWhileMounted(
      () => currentWindow().onFocusChanged((e) => (e.payload ? undefined : cancel())),
      "Failed to subscribe to window focus events:",
    );
    return () => {
      window.removeEventListener("click", onClick, true);
      window.removeEventListener("blur", cancel);
      document.removeEventListener("visibilitychange", onHidden);
      endShellBlur();
    };
  }, [active, box, cancel]);
}
