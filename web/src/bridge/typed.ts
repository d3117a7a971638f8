// Helpers the generated bindings are built on: the result envelope and the typed-event entries.
import { emit, emitTo, listen, once, type EventCallback, type UnlistenFn } from "./core";
import type { WindowHandle } from "./window";

export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

// A backend or shell rejection becomes an error envelope; an exception raised in the page passes through.
export async function enveloped<T, E>(call: Promise<unknown>): Promise<Result<T, E>> {
  try {
    return { status: "ok", data: (await call) as T };
  } catch (e) {
    if (e instanceof Error) throw e;
    return { status: "error", error: e as E };
  }
}

export interface TypedEventOps<T> {
  listen(handler: EventCallback<T>): Promise<UnlistenFn>;
  once(handler: EventCallback<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
}

export type TypedEvent<T> = TypedEventOps<T> & ((handle: WindowHandle) => TypedEventOps<T>);

export function typedEvent<T>(name: string): TypedEvent<T> {
  const bound = (handle: WindowHandle): TypedEventOps<T> => {
    const target = { kind: "Window" as const, label: handle.label };
    return {
      listen: (handler) => listen<T>(name, handler, target),
      once: (handler) => once<T>(name, handler, target),
      emit: (payload) => emitTo(target, name, payload),
    };
  };
  return Object.assign(bound, {
    listen: (handler: EventCallback<T>) => listen<T>(name, handler),
    once: (handler: EventCallback<T>) => once<T>(name, handler),
    emit: (payload: T) => emit(name, payload),
  });
}
