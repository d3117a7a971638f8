// The notification area's toasts: at most three visible at once, the newest last, each for four seconds.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export type ToastKind = "error" | "success" | "warning";

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  description?: string;
}

export interface ToastOptions {
  description?: string;
  // For a notice the user must not miss: raised while the page is hidden (the window closed to the tray),
  // the toast stays until the page is shown and only then starts its four seconds.
  waitUntilSeen?: boolean;
}

export const TOAST_LIFETIME_MS = 4000;
export const VISIBLE_TOASTS = 3;

interface ToastState {
  toasts: Toast[];
  show(kind: ToastKind, title: string, options?: ToastOptions): number;
  dismiss(id: number): void;
}

let nextId = 1;

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

function whenPageShown(run: () => void): void {
  const onChange = () => {
    if (pageHidden()) return;
    document.removeEventListener("visibilitychange", onChange);
    run();
  };
  document.addEventListener("visibilitychange", onChange);
}

export const toastStore = createStore<ToastState>()((set, get) => ({
  toasts: [],
  show(kind, title, options = {}) {
    const id = nextId++;
    set((s) => ({ toasts: [...s.toasts, { id, kind, title, description: options.description }] }));
    const startLifetime = () => setTimeout(() => get().dismiss(id), TOAST_LIFETIME_MS);
    if (options.waitUntilSeen && pageHidden()) whenPageShown(startLifetime);
    else startLifetime();
    return id;
  },
  dismiss(id) {
    set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  },
}));

export const toast = {
  error: (title: string, options?: ToastOptions) => toastStore.getState().show("error", title, options),
  success: (title: string, options?: ToastOptions) => toastStore.getState().show("success", title, options),
  warning: (title: string, options?: ToastOptions) => toastStore.getState().show("warning", title, options),
};

export function useToasts(): Toast[] {
  return useStore(toastStore, (s) => s.toasts);
}
