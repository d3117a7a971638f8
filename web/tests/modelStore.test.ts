import { beforeEach, describe, expect, it, vi } from "vitest";
import { answerFrom, callsOf, deliver, flush, installShell, type Answer } from "./mock-shell";
import { createModelStore, nextSpeed } from "../src/stores/modelStore";
import { toastStore } from "../src/stores/toastStore";
import { setLanguage } from "../src/i18n";
import type { ModelInfo } from "../src/bindings";

const shell = installShell("main");
const ok = (value: unknown = null): Answer => ({ ok: true, value });
const model = (id: string, over: Partial<ModelInfo> = {}) => ({ id, name: id, is_downloaded: false, is_downloading: false, ...over }) as ModelInfo;
const MIB = 1024 * 1024;

beforeEach(() => {
  shell.calls.length = 0;
  shell.listeners.length = 0;
  toastStore.setState({ toasts: [] });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("download speed", () => {
  const start = nextSpeed(undefined, 0, 1000);
  it.each([
    ["the first progress starts the record at speed 0", start, { startTime: 1000, lastUpdate: 1000, totalDownloaded: 0, speed: 0 }],
    ["0.3 s later nothing changes", nextSpeed(start, 2 * MIB, 1300), start],
    ["0.6 s later the first sample is taken whole", nextSpeed(start, 3 * MIB, 1600), { startTime: 1000, lastUpdate: 1600, totalDownloaded: 3 * MIB, speed: 5 }],
    ["a later sample blends in at 20 %", nextSpeed({ startTime: 0, lastUpdate: 0, totalDownloaded: 0, speed: 5 }, 10 * MIB, 1000), { startTime: 0, lastUpdate: 1000, totalDownloaded: 10 * MIB, speed: 6 }],
    ["bytes going backwards never give a negative speed", nextSpeed({ startTime: 0, lastUpdate: 0, totalDownloaded: 5 * MIB, speed: 0 }, 0, 1000), { startTime: 0, lastUpdate: 1000, totalDownloaded: 0, speed: 0 }],
  ])("%s", (_name, got, expected) => {
    expect(got).toEqual(expected);
  });
});

describe("catalogue", () => {
  it("keeps the last catalogue and shows the backend's text when a load fails", async () => {
    shell.respond = answerFrom({ get_available_models: ok([model("a")]) });
    const store = createModelStore();
    await store.getState().loadModels();
    shell.respond = answerFrom({});
    await store.getState().loadModels();
    expect(store.getState().models.map((m) => m.id)).toEqual(["a"]);
    expect(store.getState().error).toBe("Command get_available_models is not available in this build");
    expect(store.getState().loading).toBe(false);
  });

  it("keeps a download the page just asked for until its first progress arrives", async () => {
    let finish!: (a: Answer) => void;
    shell.respond = (call) =>
      call.cmd === "download_model" ? new Promise<Answer>((r) => (finish = r)) : answerFrom({ get_available_models: ok([model("a"), model("b", { is_downloading: true })]) })(call);
    const store = createModelStore();
    const download = store.getState().downloadModel("a");
    await store.getState().loadModels();
    expect([...store.getState().downloadingModels].sort()).toEqual(["a", "b"]);
    store.setState({ downloadProgress: new Map() });
    await store.getState().loadModels();
    expect([...store.getState().downloadingModels]).toEqual(["b"]);
    finish(ok());
    expect(await download).toBe(true);
  });

  it("forgets a download whose command failed", async () => {
    shell.respond = answerFrom({});
    const store = createModelStore();
    expect(await store.getState().downloadModel("a")).toBe(false);
    expect(store.getState().downloadingModels.size).toBe(0);
    expect(store.getState().downloadProgress.size).toBe(0);
  });

  it.each([
    ["selectModel", "set_active_model"],
    ["cancelDownload", "cancel_download"],
    ["deleteModel", "delete_model"],
  ] as const)("%s gives false when %s is refused", async (op, cmd) => {
    shell.respond = answerFrom({});
    const store = createModelStore();
    expect(await store.getState()[op]("a")).toBe(false);
    expect(callsOf(shell, cmd)[0].args).toEqual({ modelId: "a" });
  });
});

describe("events", () => {
  async function started() {
    shell.respond = answerFrom({ get_available_models: ok([model("a", { name: "<b>A</b>" })]), get_current_model: ok("a") });
    let clock = 0;
    const store = createModelStore(() => clock);
    await store.getState().initialize();
    return { store, tick: (ms: number) => (clock += ms) };
  }

  it("registers its listeners once", async () => {
    const { store } = await started();
    const listens = callsOf(shell, "shellkit:event.listen").length;
    await store.getState().initialize();
    expect(callsOf(shell, "shellkit:event.listen").length).toBe(listens);
    expect(store.getState()).toMatchObject({ initialized: true, currentModel: "a" });
  });

  it("follows a download from progress to completion", async () => {
    const { store, tick } = await started();
    deliver(shell, "model-download-progress", { model_id: "a", downloaded: 0, total: 10 * MIB, percentage: 0 });
    tick(1000);
    deliver(shell, "model-download-progress", { model_id: "a", downloaded: 2 * MIB, total: 10 * MIB, percentage: 20 });
    expect(store.getState().downloadStats.get("a")?.speed).toBe(2);
    deliver(shell, "model-verification-started", "a");
    expect(store.getState().verifyingModels.has("a")).toBe(true);
    const loads = callsOf(shell, "get_available_models").length;
    deliver(shell, "model-download-complete", "a");
    await flush();
    expect(store.getState().verifyingModels.has("a")).toBe(false);
    expect(store.getState().downloadProgress.has("a")).toBe(false);
    expect(callsOf(shell, "get_available_models").length).toBe(loads + 1);
  });

  // The toast says it in one short translated line; the backend's whole text stays with the model for its card.
  it.each([
    ["ru", false, "Не удалось скачать <b>A</b>"],
    ["ru", true, "Не удалось скачать <b>A</b>: похоже, компьютер не подключён к интернету"],
    ["en", true, "<b>A</b> could not be downloaded: the computer seems to be offline"],
    ["en", undefined, "<b>A</b> could not be downloaded"],
  ])("in %s, a failed download (offline: %s) shows one short toast and keeps the whole text", async (language, offline, title) => {
    await setLanguage(language);
    const { store } = await started();
    store.setState({ downloadingModels: new Set(["a"]) });
    const error = "Couldn't resolve host name from https://hub.example/a.bin; HTTP 404 Not Found from https://mirror.example/a.bin";
    deliver(shell, "model-download-failed", { model_id: "a", error, ...(offline === undefined ? {} : { offline }) });
    expect(store.getState().downloadingModels.has("a")).toBe(false);
    expect(toastStore.getState().toasts.map((t) => [t.kind, t.title, t.description])).toEqual([["error", title, undefined]]);
    expect(store.getState().downloadFailures.get("a")).toEqual({ error, offline: offline === true });
  });

  it("forgets a model's failure when its download is tried again", async () => {
    const { store } = await started();
    deliver(shell, "model-download-failed", { model_id: "a", error: "HTTP 404 Not Found from https://hub.example/a.bin", offline: false });
    deliver(shell, "model-download-failed", { model_id: "b", error: "disk full", offline: false });
    shell.respond = answerFrom({});
    await store.getState().downloadModel("a");
    expect([...store.getState().downloadFailures.keys()]).toEqual(["b"]);
  });

  it("ends a failed extraction without a reload or a toast", async () => {
    const { store } = await started();
    deliver(shell, "model-extraction-started", "a");
    expect(store.getState().extractingModels.has("a")).toBe(true);
    const loads = callsOf(shell, "get_available_models").length;
    deliver(shell, "model-extraction-failed", { model_id: "a", error: "bad archive" });
    await flush();
    expect(store.getState().extractingModels.has("a")).toBe(false);
    expect(callsOf(shell, "get_available_models").length).toBe(loads);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it("reloads the catalogue and the current model on a model state change", async () => {
    await started();
    shell.calls.length = 0;
    deliver(shell, "model-state-changed", { event_type: "loading_completed" });
    await flush();
    await flush();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["get_available_models", "get_current_model"]);
  });
});
