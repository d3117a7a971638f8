// The page records the shortcut from its own key events: the binding is suspended in the backend while the
// user types, the keys held and the keys recorded (in order of first press) are kept, and releasing the last
// held key writes the recorded combination.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { commands } from "../../bindings";
import { platformName } from "../../lib/platform";
import { settingsStore } from "../../stores/settingsStore";
import { restorePrevious, writeCombination, type Capture } from "./bindingWrites";
import { useCaptureEnds } from "./captureEnds";
import { keyName, shortcutText } from "./keyNames";

export function usePageCapture(id: string, box: RefObject<HTMLElement>): Capture {
  const [capturing, setCapturing] = useState(false);
  const [recorded, setRecorded] = useState<string[]>([]);
  const editing = useRef(false);
  const committing = useRef(false);
  const previous = useRef("");
  const held = useRef(new Set<string>());
  const keys = useRef<string[]>([]);

  const end = useCallback(() => {
    editing.current = false;
    committing.current = false;
    held.current.clear();
    keys.current = [];
    setRecorded([]);
    setCapturing(false);
  }, []);

  const start = useCallback(() => {
    if (editing.current) return;
    commands.suspendBinding(id).catch(() => undefined);
    previous.current = settingsStore.getState().settings?.bindings?.[id]?.current_binding ?? "";
    held.current.clear();
    keys.current = [];
    setRecorded([]);
    editing.current = true;
    setCapturing(true);
  }, [id]);

  // Ends without a new combination: the previous binding goes back, or the binding is resumed.
  const cancel = useCallback(() => {
    if (!editing.current || committing.current) return;
    const before = previous.current;
    end();
    if (before) void restorePrevious(id, before);
    else commands.resumeBinding(id).catch(() => undefined);
  }, [end, id]);

  useEffect(() => {
    if (!capturing) return;
    const platform = platformName();
    const commit = async () => {
      committing.current = true;
      const text = shortcutText(keys.current);
      if (settingsStore.getState().settings?.bindings?.[id]) await writeCombination(id, text, previous.current);
      end();
    };
    const onDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat || committing.current) return;
      const name = keyName(e, platform);
      held.current.add(name);
      if (!keys.current.includes(name)) {
        keys.current = [...keys.current, name];
        setRecorded(keys.current);
      }
    };
    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (committing.current) return;
      held.current.delete(keyName(e, platform));
      if (held.current.size === 0 && keys.current.length > 0) void commit();
    };
    // Capturing listeners run before the page's own shortcuts (Escape, the debug toggle) can see the keys.
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
    };
  }, [capturing, end, id]);

  useCaptureEnds(capturing, box, cancel);

  // A control that goes away while capturing gives the binding back.
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;
  useEffect(() => () => cancelRef.current(), []);

  return { capturing, captured: recorded.join("+"), start };
}
