import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { camelCase, generate } from "../scripts/gen-bindings.mjs";
import { installShell } from "./mock-shell";
import { commands, events } from "../src/bindings";
import { enveloped } from "../src/bridge/typed";

const shell = installShell("main");
const registry = JSON.parse(readFileSync(resolve(__dirname, "../bindings-registry.json"), "utf8"));

beforeEach(() => {
  shell.calls.length = 0;
});

describe("generator", () => {
  it("matches the committed module", () => {
    expect(generate(registry)).toBe(readFileSync(resolve(__dirname, "../src/bindings.ts"), "utf8"));
  });

  it.each([
    ["change_binding", "changeBinding"],
    ["get_macos_code_signing_hash", "getMacosCodeSigningHash"],
    ["save_to_history", "saveToHistory"],
  ])("names %s as %s", (snake, camel) => expect(camelCase(snake)).toBe(camel));

  it.each([
    ["an unknown type", { commands: [{ name: "a", args: [{ name: "x", type: { ref: "Nope" } }], result: { kind: "absent" } }] }, /unknown type "Nope"/],
    ["a duplicate command", { commands: [{ name: "a", args: [], result: { kind: "absent" } }, { name: "a", args: [], result: { kind: "absent" } }] }, /listed twice/],
    ["a bad result kind", { commands: [{ name: "a", args: [], result: { kind: "maybe" } }] }, /unknown result kind/],
  ])("refuses %s", (_name, partial, message) => {
    expect(() => generate({ types: [], events: [], ...partial })).toThrow(message);
  });

  it("keeps command order and sorts types by name bytes", () => {
    const text: string = generate({
      commands: [
        { name: "zeta", args: [], result: { kind: "absent" } },
        { name: "alpha", args: [], result: { kind: "absent" } },
      ],
      types: [
        { name: "a", kind: "alias", type: { primitive: "bool" } },
        { name: "B", kind: "alias", type: { primitive: "bool" } },
      ],
      events: [],
    });
    expect(text.indexOf("zeta(")).toBeLessThan(text.indexOf("alpha("));
    expect(text.indexOf("type B =")).toBeLessThan(text.indexOf("type a ="));
  });
});

describe("generated wrappers", () => {
  it("envelope: an answer becomes ok with data, a rejection text becomes an error", async () => {
    shell.respond = () => ({ ok: true, value: { success: true, binding: null, error: null } });
    await expect(commands.changeBinding("transcribe", "ctrl+space")).resolves.toEqual({
      status: "ok",
      data: { success: true, binding: null, error: null },
    });
    expect(shell.calls[0]).toMatchObject({ cmd: "change_binding", args: { id: "transcribe", binding: "ctrl+space" } });
    shell.respond = () => ({ ok: false, error: "Command change_binding not found" });
    await expect(commands.changeBinding("a", "b")).resolves.toEqual({
      status: "error",
      error: "Command change_binding not found",
    });
  });

  it("envelope: an error raised in the page passes through", async () => {
    await expect(enveloped(Promise.reject(new TypeError("boom")))).rejects.toThrow("boom");
  });

  it("plain wrappers hand back the bare value or reject; dropped ones resolve to nothing", async () => {
    shell.respond = () => ({ ok: true, value: true });
    await expect(commands.isPortable()).resolves.toBe(true);
    shell.respond = () => ({ ok: true, value: null });
    await expect(commands.cancelOperation()).resolves.toBeUndefined();
    shell.respond = () => ({ ok: false, error: "invalid args" });
    await expect(commands.isPortable()).rejects.toBe("invalid args");
  });

  it("sends null arguments as null", async () => {
    shell.respond = () => ({ ok: true, value: { entries: [], has_more: false } });
    await commands.getHistoryEntries(null, 20);
    expect(shell.calls[0].args).toEqual({ cursor: null, limit: 20 });
  });

  it("typed event listen twice gives two independent listeners", async () => {
    const seen: number[] = [];
    const endA = await events.historyUpdatePayload.listen((e) => seen.push(e.id));
    await events.historyUpdatePayload.listen((e) => seen.push(e.id));
    const ids = shell.calls.map((_c, i) => 100 + i);
    await endA();
    window.__SHELLKIT_INTERNALS__.deliverEvent(
      { event: "history-update-payload", payload: { action: "deleted", id: 1 } },
      ids,
    );
    expect(seen).toEqual([ids[1]]);
  });
});
