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

export const TOAST_LIFETIME_MS = 4000;
export const VISIBLE_TOASTS = 3;

interface ToastState {
  toasts: Toast[];
  show(kind: ToastKind, title: string, description?: string): number;
  dismiss(id: number): void;
}

let nextId = 1;

export const toastStore = createStore<ToastState>()((set, get) => ({
  toasts: [],
  show(kind, title, description) {
    const id = nextId++;
    set((s) => ({ toasts: [...s.toasts, { id, kind, title, description }] }));
    setTimeout(() => get().dismiss(id), TOAST_LIFETIME_MS);
    return id;
  },
  dismiss(id) {
    set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  },
}));

interface ToastOptions {
  description?: string;
}

export const toast = {
  error: (title: string, options: ToastOptions = {}) => toastStore.getState().show("error", title, options.description),
  success: (title: string, options: ToastOptions = {}) =>
    toastStore.getState().show("success", title, options.description),
  warning: (title: string, options: ToastOptions = {}) =>
    toastStore.getState().show("warning", title, options.description),
};

export function useToasts(): Toast[] {
  return useStore(toastStore, (s) => s.toasts);
}
