// The page-wide copy of the backend's file-transcription queue: the job list is always the last snapshot.
// A failed first read leaves the list empty and exposes the backend's text in `error`.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { commands, events, type FileTranscriptionJob, type FileTranscriptionQueueSnapshot } from "../bindings";
import { errorText } from "../lib/errors";

export interface EnqueueOptions {
  saveToHistory: boolean;
  pasteResult: boolean;
}

export interface FileQueueState {
  jobs: FileTranscriptionJob[];
  isProcessing: boolean;
  initialized: boolean;
  error: string | null;
  // The status the files tab last saw per job id, so a failure is announced once for the page's life,
  // however often the tab or a job's detail is opened.
  seenStatuses: Map<string, string>;
  initialize(): Promise<void>;
  enqueue(paths: string[], options: EnqueueOptions): Promise<string[]>;
  cancelJob(jobId: string): Promise<void>;
  deleteJob(jobId: string): Promise<void>;
  clearFinished(): Promise<void>;
}

function raise(answer: { status: "ok" } | { status: "error"; error: string }): void {
  if (answer.status === "error") throw new Error(answer.error);
}

export function createFileQueueStore() {
  let pendingStart: Promise<void> | null = null;
  return createStore<FileQueueState>()((set, get) => {
    const take = (snapshot: FileTranscriptionQueueSnapshot) =>
      set({ jobs: snapshot.jobs ?? [], isProcessing: !!snapshot.is_processing, error: null });
    return {
      jobs: [],
      isProcessing: false,
      initialized: false,
      error: null,
      seenStatuses: new Map(),

      initialize() {
        if (get().initialized) return Promise.resolve();
        pendingStart ??= (async () => {
          try {
            take(await commands.getFileTranscriptionQueue());
            await events.fileTranscriptionQueueSnapshot.listen((e) => take(e.payload));
            set({ initialized: true });
          } catch (e) {
            // A later call may try again.
            set({ error: errorText(e) });
            pendingStart = null;
            throw e;
          }
        })();
        return pendingStart;
      },

      async enqueue(paths, options) {
        if (paths.length === 0) return [];
        const answer = await commands.enqueueFileTranscriptions({
          items: paths.map((file_path) => ({
            file_path,
            save_to_history: options.saveToHistory,
            paste_result: options.pasteResult,
          })),
        });
        if (answer.status === "error") throw new Error(answer.error);
        return answer.data;
      },

      async cancelJob(jobId) {
        raise(await commands.cancelFileTranscriptionJob(jobId));
      },

      async deleteJob(jobId) {
        raise(await commands.deleteFileTranscriptionJob(jobId));
      },

      async clearFinished() {
        await commands.clearFinishedFileTranscriptionJobs();
      },
    };
  });
}

export const fileQueueStore = createFileQueueStore();

export function useFileQueueStore<T>(selector: (s: FileQueueState) => T): T {
  return useStore(fileQueueStore, selector);
}
