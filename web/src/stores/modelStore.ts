// The main window's copy of the model catalogue, the selected model and every download in progress, kept
// in step with the backend's model events so that every view shows the same progress. A failed load keeps
// the previous lists and exposes the backend's text in `error`.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { commands, type ModelInfo } from "../bindings";
import { listen } from "../bridge/core";
import { t } from "../i18n";
import { errorText } from "../lib/errors";
import { downloadFailureLine, downloadFailureOf, modelDisplayName, type DownloadFailure } from "../views/models/modelText";
import { toast } from "./toastStore";

export interface DownloadProgress {
  model_id: string;
  downloaded: number;
  total: number;
  percentage: number;
}

export interface DownloadStats {
  startTime: number;
  lastUpdate: number;
  totalDownloaded: number;
  speed: number; // MiB per second
}

export interface ModelState {
  models: ModelInfo[];
  currentModel: string;
  downloadingModels: Set<string>;
  verifyingModels: Set<string>;
  extractingModels: Set<string>;
  downloadProgress: Map<string, DownloadProgress>;
  downloadStats: Map<string, DownloadStats>;
  // The last failure of each model's download, until its next try.
  downloadFailures: Map<string, DownloadFailure>;
  loading: boolean;
  initialized: boolean;
  error: string | null;

  loadModels(): Promise<void>;
  loadCurrentModel(): Promise<void>;
  selectModel(id: string): Promise<boolean>;
  downloadModel(id: string): Promise<boolean>;
  cancelDownload(id: string): Promise<boolean>;
  deleteModel(id: string): Promise<boolean>;
  initialize(): Promise<void>;
}

const MIB = 1024 * 1024;

// One speed sample spans more than half a second; later samples blend in at 20 %.
export function nextSpeed(stats: DownloadStats | undefined, downloaded: number, now: number): DownloadStats {
  if (!stats) return { startTime: now, lastUpdate: now, totalDownloaded: downloaded, speed: 0 };
  const seconds = (now - stats.lastUpdate) / 1000;
  if (seconds <= 0.5) return stats;
  const sample = Math.max(0, (downloaded - stats.totalDownloaded) / MIB / seconds);
  const speed = stats.speed > 0 ? stats.speed * 0.8 + sample * 0.2 : sample;
  return { startTime: stats.startTime, lastUpdate: now, totalDownloaded: downloaded, speed: Math.max(0, speed) };
}

function without<T>(set: Set<T>, value: T): Set<T> {
  if (!set.has(value)) return set;
  const next = new Set(set);
  next.delete(value);
  return next;
}

function withValue<T>(set: Set<T>, value: T): Set<T> {
  return set.has(value) ? set : new Set(set).add(value);
}

function withoutKey<K, V>(map: Map<K, V>, key: K): Map<K, V> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}

// Event payloads name the model either as a bare id or inside a record.
function modelIdOf(payload: unknown): string {
  if (typeof payload === "string") return payload;
  const record = payload as { model_id?: string } | null;
  return record?.model_id ?? "";
}

export function createModelStore(now: () => number = () => performance.now()) {
  let pendingInitialize: Promise<void> | null = null;
  return createStore<ModelState>()((set, get) => {
    // A download the page no longer follows; an ended one also leaves the verifying set.
    const forgetDownload = (id: string) =>
      set((s) => ({
        downloadingModels: without(s.downloadingModels, id),
        downloadProgress: withoutKey(s.downloadProgress, id),
        downloadStats: withoutKey(s.downloadStats, id),
      }));
    const endDownload = (id: string) => {
      forgetDownload(id);
      set((s) => ({ verifyingModels: without(s.verifyingModels, id) }));
    };
    const reloadBoth = async () => {
      await get().loadModels();
      await get().loadCurrentModel();
    };

    const handlers: Record<string, (payload: any) => void> = {
      "model-download-progress": (p: DownloadProgress) =>
        set((s) => ({
          downloadProgress: new Map(s.downloadProgress).set(p.model_id, p),
          downloadStats: new Map(s.downloadStats).set(p.model_id, nextSpeed(s.downloadStats.get(p.model_id), p.downloaded, now())),
        })),
      "model-download-complete": (p) => {
        endDownload(modelIdOf(p));
        void get().loadModels();
      },
      "model-download-failed": (p: { model_id: string; error: string; offline?: boolean }) => {
        endDownload(p.model_id);
        const failure = downloadFailureOf(p);
        set((s) => ({ downloadFailures: new Map(s.downloadFailures).set(p.model_id, failure) }));
        const model = get().models.find((m) => m.id === p.model_id);
        toast.error(downloadFailureLine(t, model ? modelDisplayName(t, model) : p.model_id, failure));
      },
      "model-verification-started": (p) => set((s) => ({ verifyingModels: withValue(s.verifyingModels, modelIdOf(p)) })),
      "model-verification-completed": (p) => set((s) => ({ verifyingModels: without(s.verifyingModels, modelIdOf(p)) })),
      "model-extraction-started": (p) => set((s) => ({ extractingModels: withValue(s.extractingModels, modelIdOf(p)) })),
      "model-extraction-completed": (p) => {
        set((s) => ({ extractingModels: without(s.extractingModels, modelIdOf(p)) }));
        void get().loadModels();
      },
      "model-extraction-failed": (p) => set((s) => ({ extractingModels: without(s.extractingModels, modelIdOf(p)) })),
      "model-download-cancelled": (p) => endDownload(modelIdOf(p)),
      "model-deleted": () => void reloadBoth(),
      "model-state-changed": () => void reloadBoth(),
    };

    return {
      models: [],
      currentModel: "",
      downloadingModels: new Set(),
      verifyingModels: new Set(),
      extractingModels: new Set(),
      downloadProgress: new Map(),
      downloadStats: new Map(),
      downloadFailures: new Map(),
      loading: true,
      initialized: false,
      error: null,

      async loadModels() {
        try {
          const answer = await commands.getAvailableModels();
          if (answer.status === "ok") {
            const models = answer.data;
            set((s) => {
              const downloading = new Set(s.downloadingModels);
              for (const m of models) if (m.is_downloading) downloading.add(m.id);
              // A download the page just asked for stays until its first progress arrives.
              for (const id of [...downloading]) {
                const model = models.find((m) => m.id === id);
                if (!model?.is_downloading && !s.downloadProgress.has(id)) downloading.delete(id);
              }
              return { models, downloadingModels: downloading, error: null };
            });
          } else {
            console.error("Failed to load models:", answer.error);
            set({ error: answer.error });
          }
        } catch (e) {
          console.error("Failed to load models:", e);
          set({ error: errorText(e) });
        } finally {
          set({ loading: false });
        }
      },

      async loadCurrentModel() {
        try {
          const answer = await commands.getCurrentModel();
          if (answer.status === "ok") set({ currentModel: answer.data });
        } catch (e) {
          console.error("Failed to load current model:", e);
        }
      },

      async selectModel(id) {
        try {
          const answer = await commands.setActiveModel(id);
          if (answer.status !== "ok") return false;
          set({ currentModel: id });
          return true;
        } catch {
          return false;
        }
      },

      async downloadModel(id) {
        set((s) => ({
          downloadingModels: withValue(s.downloadingModels, id),
          downloadProgress: new Map(s.downloadProgress).set(id, { model_id: id, downloaded: 0, total: 0, percentage: 0 }),
          downloadFailures: withoutKey(s.downloadFailures, id),
        }));
        let ok = false;
        try {
          ok = (await commands.downloadModel(id)).status === "ok";
        } catch {
          ok = false;
        }
        if (!ok) forgetDownload(id);
        return ok;
      },

      async cancelDownload(id) {
        try {
          if ((await commands.cancelDownload(id)).status !== "ok") return false;
        } catch {
          return false;
        }
        forgetDownload(id);
        await get().loadModels();
        return true;
      },

      async deleteModel(id) {
        try {
          if ((await commands.deleteModel(id)).status !== "ok") return false;
        } catch {
          return false;
        }
        await reloadBoth();
        return true;
      },

      initialize() {
        if (get().initialized) return Promise.resolve();
        pendingInitialize ??= (async () => {
          await get().loadModels();
          await get().loadCurrentModel();
          await Promise.all(
          Object.entries(handlers).map(([event, handle]) =>
            listen(event, (record) => handle(record.payload)).catch((e: unknown) =>
              console.error(`Failed to listen to ${event}:`, e),
            ),
          ),
          );
          set({ initialized: true });
        })();
        return pendingInitialize;
      },
    };
  });
}

export const modelStore = createModelStore();

export function useModelStore<T>(selector: (s: ModelState) => T): T {
  return useStore(modelStore, selector);
}
