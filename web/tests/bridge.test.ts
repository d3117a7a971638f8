import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installShell } from "./mock-shell";
import { invoke, listen, localFileUrl, platform, windowLabel } from "../src/bridge/core";
import { currentWindow } from "../src/bridge/window";

const shell = installShell("main");

beforeEach(() => {
  shell.calls.length = 0;
  shell.respond = () => ({ ok: true, value: null });
  shell.setTransport(true);
});

describe("calling a command", () => {
  it("sends an empty argument object when called without arguments", async () => {
    await invoke("is_portable");
    expect(shell.calls).toEqual([{ cmd: "is_portable", args: {}, options: null }]);
  });

  it.each([
    ["a value", { ok: true, value: { a: 1 } }, { resolves: { a: 1 } }],
    ["nothing as null", { ok: true }, { resolves: null }],
    ["an error text", { ok: false, error: "Command nope not found" }, { rejects: "Command nope not found" }],
    ["an error object value", { ok: false, error: { code: 3 } }, { rejects: { code: 3 } }],
  ] as const)("passes on %s", async (_name, answer, expected) => {
    shell.respond = () => answer;
    const p = invoke("x");
    if ("resolves" in expected) await expect(p).resolves.toEqual(expected.resolves);
    else await expect(p).rejects.toEqual(expected.rejects);
  });

  it("turns a refused message into its text", async () => {
    shell.respond = () => Promise.reject(new Error("no handler"));
    await expect(invoke("x")).rejects.toBe("no handler");
  });

  it("keeps calls made before the transport exists and sends them in order", async () => {
    shell.setTransport(false);
    const a = invoke("first");
    const b = invoke("second");
    await flush();
    expect(shell.calls).toEqual([]);
    shell.setTransport(true);
    await Promise.all([a, b]);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["first", "second"]);
  });

  it("drops undefined keys from the argument object", async () => {
    await invoke("get_history_entries", { cursor: undefined, limit: 20 });
    expect(shell.calls[0].args).toEqual({ limit: 20 });
  });
});

describe("events", () => {
  it("registers a listener and delivers records with the listener's own id", async () => {
    const seen: unknown[] = [];
    const end = await listen<number>("mic-level", (e) => seen.push(e));
    const other = await listen<number>("mic-level", (e) => seen.push(["second", e.id]));
    const [first, second] = shell.calls;
    expect(first).toMatchObject({ cmd: "shellkit:event.listen", args: { event: "mic-level", target: { kind: "Any" } } });
    expect(typeof (first.args as { handler: unknown }).handler).toBe("number");
    expect(second.args).not.toEqual(first.args);

    window.__SHELLKIT_INTERNALS__.deliverEvent({ event: "mic-level", payload: [0.5] }, [100, 101]);
    expect(seen).toEqual([{ event: "mic-level", payload: [0.5], id: 100 }, ["second", 101]]);

    await end();
    expect(shell.calls.at(-1)).toMatchObject({ cmd: "shellkit:event.unlisten", args: { event: "mic-level", eventId: 100 } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    window.__SHELLKIT_INTERNALS__.deliverEvent({ event: "mic-level", payload: [1] }, [100]);
    expect(seen).toHaveLength(2);
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
    await end(); // a second end only repeats the harmless removal
    await other();
  });

  it("focus subscription hears only its own window and maps focus to true, blur to false", async () => {
    const seen: boolean[] = [];
    const end = await currentWindow().onFocusChanged((e) => seen.push(e.payload));
    expect(shell.calls.map((c) => c.args.target)).toEqual([
      { kind: "Window", label: "main" },
      { kind: "Window", label: "main" },
    ]);
    const [focusId, blurId] = [102, 103];
    window.__SHELLKIT_INTERNALS__.deliverEvent({ event: "shellkit://focus", payload: null }, [focusId]);
    window.__SHELLKIT_INTERNALS__.deliverEvent({ event: "shellkit://blur", payload: null }, [blurId]);
    expect(seen).toEqual([true, false]);
    await end();
  });

  it("drag-drop with an empty path list is handed on as a drop with an empty list", async () => {
    const seen: unknown[] = [];
    const end = await currentWindow().onDragDropEvent((e) => seen.push(e.payload));
    const dropId = 106; // enter, over, drop, leave registered in that order
    window.__SHELLKIT_INTERNALS__.deliverEvent(
      { event: "shellkit://drag-drop", payload: { paths: [], position: { x: 1, y: 2 } } },
      [dropId],
    );
    window.__SHELLKIT_INTERNALS__.deliverEvent({ event: "shellkit://drag-leave", payload: null }, [dropId + 1]);
    expect(seen).toEqual([{ type: "drop", paths: [], position: { x: 1, y: 2 } }, { type: "leave" }]);
    await end();
  });
});

describe("injected objects", () => {
  it("are read-only", () => {
    expect(() => {
      (window as any).__SHELLKIT_INTERNALS__ = {};
    }).toThrow();
    expect(windowLabel()).toBe("main");
    expect(platform()).toBe("linux");
  });

  it.each(["/home/a b/#1 100%.wav", "/tmp/запись.wav", "C:\\Users\\x\\a.mp3"])(
    "local-file URL of %s decodes back to the path",
    (path) => {
      const url = localFileUrl(path);
      expect(url.startsWith("asset://localhost/")).toBe(true);
      expect(url.slice("asset://localhost/".length)).not.toMatch(/[/\\: #]/);
      expect(decodeURIComponent(url.slice("asset://localhost/".length))).toBe(path);
    },
  );
});
