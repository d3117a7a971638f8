// The nine smoothed microphone levels behind the overlay's bars and the home view's meter. While enabled
// each "mic-level" event blends in at 30 %; disabling resets everything to zero.
import { useEffect, useRef, useState } from "react";
import { listen } from "../bridge/core";

export const LEVEL_BARS = 9;
const ZEROS = Array<number>(LEVEL_BARS).fill(0);

export function smoothLevels(previous: readonly number[], payload: unknown): number[] {
  const incoming = Array.isArray(payload) ? payload : [];
  return previous.map((old, i) => {
    const value = Number(incoming[i] ?? 0);
    return old * 0.7 + (Number.isFinite(value) ? value : 0) * 0.3;
  });
}

export function useMicLevels(enabled: boolean): number[] {
  const [levels, setLevels] = useState<number[]>(ZEROS);
  const kept = useRef<number[]>(ZEROS);

  useEffect(() => {
    if (!enabled) {
      kept.current = ZEROS;
      setLevels(ZEROS);
      return;
    }
    let live = true;
    let end: (() => Promise<void>) | null = null;
    listen<number[]>("mic-level", (record) => {
      if (!live) return;
      kept.current = smoothLevels(kept.current, record.payload);
      setLevels(kept.current);
    }).then(
      (fn) => {
        if (live) end = fn;
        else fn().catch((e: unknown) => console.warn("Failed to stop listening to mic levels:", e));
      },
      (e: unknown) => console.warn("Failed to listen to mic levels:", e),
    );
    return () => {
      live = false;
      end?.().catch((e: unknown) => console.warn("Failed to stop listening to mic levels:", e));
    };
  }, [enabled]);

  return levels;
}
