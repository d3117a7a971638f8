import { beforeEach, describe, expect, it } from "vitest";
import { answerFrom, callsOf, deliver, installShell, type Answer } from "./mock-shell";
import { createFileQueueStore } from "../src/stores/fileQueueStore";

const shell = installShell("main");
const ok = (value: unknown = null): Answer => ({ ok: true, value });
const job = (id: string, status = "queued") => ({ id, file_name: `${id}.wav`, file_path: `/tmp/${id}.wav`, status, progress: 0 });

beforeEach(() => {
  shell.calls.length = 0;
  shell.listeners.length = 0;
});

describe("file queue", () => {
  it("starts once for every caller and then follows the snapshots", async () => {
    shell.respond = answerFrom({ get_file_transcription_queue: ok({ jobs: [job("1")], is_processing: true }) });
    const store = createFileQueueStore();
    await Promise.all([store.getState().initialize(), store.getState().initialize()]);
    expect(callsOf(shell, "get_file_transcription_queue")).toHaveLength(1);
    expect(store.getState()).toMatchObject({ initialized: true, isProcessing: true });
    deliver(shell, "file-transcription-queue-snapshot", { jobs: [job("2", "completed")], is_processing: false });
    expect(store.getState().jobs.map((j) => j.id)).toEqual(["2"]);
    expect(store.getState().isProcessing).toBe(false);
  });

  it("shows why the first read failed, and may start again later", async () => {
    shell.respond = answerFrom({});
    const store = createFileQueueStore();
    await expect(store.getState().initialize()).rejects.toMatch(/not available/);
    expect(store.getState()).toMatchObject({ initialized: false, jobs: [], error: "Command get_file_transcription_queue is not available in this build" });
    shell.respond = answerFrom({ get_file_transcription_queue: ok({ jobs: [], is_processing: false }) });
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ initialized: true, error: null });
  });

  it("enqueues paths in order with their options, and nothing for an empty list", async () => {
    shell.respond = answerFrom({ enqueue_file_transcriptions: ok(["7", "8"]) });
    const store = createFileQueueStore();
    expect(await store.getState().enqueue([], { saveToHistory: false, pasteResult: false })).toEqual([]);
    expect(shell.calls).toEqual([]);
    expect(await store.getState().enqueue(["/a.wav", "/b.mp3"], { saveToHistory: false, pasteResult: true })).toEqual(["7", "8"]);
    expect(callsOf(shell, "enqueue_file_transcriptions")[0].args).toEqual({
      request: { items: [{ file_path: "/a.wav", save_to_history: false, paste_result: true }, { file_path: "/b.mp3", save_to_history: false, paste_result: true }] },
    });
  });

  it.each([
    ["enqueue", (s: ReturnType<typeof createFileQueueStore>) => s.getState().enqueue(["/a.wav"], { saveToHistory: false, pasteResult: false })],
    ["cancelJob", (s: ReturnType<typeof createFileQueueStore>) => s.getState().cancelJob("1")],
    ["deleteJob", (s: ReturnType<typeof createFileQueueStore>) => s.getState().deleteJob("1")],
  ])("%s raises the backend's text", async (_name, run) => {
    shell.respond = () => ({ ok: false, error: "queue is closed" });
    await expect(run(createFileQueueStore())).rejects.toThrow("queue is closed");
  });
});
