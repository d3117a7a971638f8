// A page environment for unit tests: a global `window`, the shell's injected objects (the real
// injected.js) and a scripted transport in place of the web view's message handler.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { runInThisContext } from "node:vm";

export const injectedSource = readFileSync(resolve(__dirname, "../src/bridge/injected.js"), "utf8");

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = { ok: true; value?: unknown } | { ok: false; error: unknown };

export interface MockShell {
  calls: Call[];
  respond: (call: Call) => Answer | Promise<Answer>;
  setTransport(on: boolean): void;
  // Every listener registration answered, by event name and the id it was given.
  listeners: { event: string; id: number }[];
}

// Each test file runs in its own context, so the read-only globals are defined once per file.
export function installShell(label = "main"): MockShell {
  const shell: MockShell = {
    calls: [],
    listeners: [],
    respond: () => ({ ok: true, value: null }),
    setTransport(on: boolean) {
      (globalThis as any).window.webkit = on ? { messageHandlers: { shellkit: handler } } : undefined;
    },
  };
  let nextEventId = 100;
  const handler = {
    async postMessage(text: string) {
      const call = JSON.parse(text) as Call;
      shell.calls.push(call);
      if (call.cmd === "shellkit:event.listen") {
        const id = nextEventId++;
        shell.listeners.push({ event: String(call.args.event), id });
        return JSON.stringify({ ok: true, value: id });
      }
      return JSON.stringify(await shell.respond(call));
    },
  };
  (globalThis as any).window = globalThis;
  shell.setTransport(true);
  runInThisContext(`${injectedSource}(${JSON.stringify({ label, platform: "linux", osType: "linux" })});`);
  return shell;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

// Delivers an event to every listener the page registered for it.
export function deliver(shell: MockShell, event: string, payload: unknown): void {
  const ids = shell.listeners.filter((l) => l.event === event).map((l) => l.id);
  (globalThis as any).window.__SHELLKIT_INTERNALS__.deliverEvent({ event, payload }, ids);
}

// Answers by command name; a command missing from the table answers as one without a body in this build.
export function answerFrom(table: Record<string, Answer | ((args: Record<string, unknown>) => Answer)>) {
  return (call: Call): Answer => {
    const entry = table[call.cmd];
    if (typeof entry === "function") return entry(call.args);
    return entry ?? { ok: false, error: `Command ${call.cmd} is not available in this build` };
  };
}

export const callsOf = (shell: MockShell, cmd: string) => shell.calls.filter((c) => c.cmd === cmd);
