// The pages' shared layer over the objects the shell injects (see injected.js for the wire format):
// calling commands, subscribing to events, local-file URLs and the operating-system facts.

export interface ShellkitInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  transformCallback(fn: (value: unknown) => unknown, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, value: unknown): void;
  deliverEvent(record: { event: string; payload: unknown }, ids: number[]): void;
  convertFileSrc(filePath: string, protocol?: string): string;
  label: string;
}

interface EventPluginInternals {
  unregisterListener(event: string, eventId: number): void;
}

interface OsPluginInternals {
  platform: string;
  osType: string;
}

declare global {
  interface Window {
    __SHELLKIT_INTERNALS__: ShellkitInternals;
    __SHELLKIT_EVENT_PLUGIN_INTERNALS__: EventPluginInternals;
    __SHELLKIT_OS_PLUGIN_INTERNALS__: OsPluginInternals;
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

// Whose emissions a subscription receives: any emission of the name, or those meant for one label.
export type EventTarget =
  | { kind: "Any" }
  | { kind: "Window"; label: string }
  | { kind: "AnyLabel"; label: string };

export const EVENT_LISTEN = "shellkit:event.listen";
export const EVENT_UNLISTEN = "shellkit:event.unlisten";
export const EVENT_EMIT = "shellkit:event.emit";
export const EVENT_EMIT_TO = "shellkit:event.emit_to";

function internals(): ShellkitInternals {
  return window.__SHELLKIT_INTERNALS__;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>;
}

function toTarget(target?: string | EventTarget): EventTarget {
  if (target === undefined) return { kind: "Any" };
  if (typeof target === "string") return { kind: "AnyLabel", label: target };
  return target;
}

export async function listen<T>(
  event: string,
  handler: EventCallback<T>,
  target?: string | EventTarget,
): Promise<UnlistenFn> {
  const handlerId = internals().transformCallback(handler as (value: unknown) => unknown);
  const eventId = await invoke<number>(EVENT_LISTEN, { event, target: toTarget(target), handler: handlerId });
  return async () => {
    window.__SHELLKIT_EVENT_PLUGIN_INTERNALS__.unregisterListener(event, eventId);
    await invoke(EVENT_UNLISTEN, { event, eventId });
  };
}

export function once<T>(event: string, handler: EventCallback<T>, target?: string | EventTarget): Promise<UnlistenFn> {
  return listen<T>(
    event,
    (record) => {
      window.__SHELLKIT_EVENT_PLUGIN_INTERNALS__.unregisterListener(event, record.id);
      void invoke(EVENT_UNLISTEN, { event, eventId: record.id }).catch(() => undefined);
      handler(record);
    },
    target,
  );
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke(EVENT_EMIT, { event, payload });
}

export async function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void> {
  await invoke(EVENT_EMIT_TO, { target: toTarget(target), event, payload });
}

export function localFileUrl(filePath: string, protocol = "asset"): string {
  return internals().convertFileSrc(filePath, protocol);
}

export function platform(): string {
  return window.__SHELLKIT_OS_PLUGIN_INTERNALS__.platform;
}

export function osType(): string {
  return window.__SHELLKIT_OS_PLUGIN_INTERNALS__.osType;
}

export function windowLabel(): string {
  return internals().label;
}
