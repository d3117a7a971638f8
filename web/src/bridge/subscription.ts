// An event subscription tied to a mounted component: the returned cleanup releases it, and a
// subscription that completes after the cleanup ran is released at once.
import type { UnlistenFn } from "./core";

export function subscribeWhileMounted(subscribe: () => Promise<UnlistenFn>, failureLog: string): () => void {
  let alive = true;
  let release: UnlistenFn | null = null;
  subscribe()
    .then((un) => {
      if (alive) release = un;
      else void un();
    })
    .catch((e) => console.error(failureLog, e));
  return () => {
    alive = false;
    void release?.();
  };
}
