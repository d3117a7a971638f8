// The home view's recent dictations: the newest entries merged from loads and history events, with the
// entries deleted in this page kept out for as long as the view lives.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, events, type HistoryEntry, type Result } from "../../bindings";
import { subscribeWhileMounted } from "../../bridge/subscription";
import { t } from "../../i18n";
import { errorText } from "../../lib/errors";
import { toast } from "../../stores/toastStore";

export const RECENT_ROWS = 15;
export const RECENT_LOAD_LIMIT = RECENT_ROWS + 10;

// A recording kept without text (no model, a failed load or transcription, a crash mid-dictation): the
// list shows it so it can be transcribed again or deleted.
export const isFailedEntry = (e: HistoryEntry) => e.transcription_text.trim() === "";

// One entry per id (the later one wins), no deleted entries, newest first, at most RECENT_ROWS.
export function mergeRecent(current: HistoryEntry[], incoming: HistoryEntry[], deleted: ReadonlySet<number>): HistoryEntry[] {
  const byId = new Map<number, HistoryEntry>();
  for (const e of [...current, ...incoming]) byId.set(e.id, e);
  return [...byId.values()]
    .filter((e) => !deleted.has(e.id))
    .sort((a, b) => b.id - a.id)
    .slice(0, RECENT_ROWS);
}

// What a command refused or threw, or null when it succeeded.
async function failureOf(run: () => Promise<Result<null, string>>): Promise<unknown> {
  try {
    const res = await run();
    return res.status === "ok" ? null : res.error;
  } catch (e) {
    return e;
  }
}

export function useRecentHistory() {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const deleted = useRef(new Set<number>());
  const latest = useRef(0);

  const load = useCallback(async (showLoading: boolean) => {
    const request = ++latest.current;
    if (showLoading) setLoading(true);
    try {
      const res = await commands.getHistoryEntries(null, RECENT_LOAD_LIMIT);
      if (request !== latest.current) return;
      if (res.status === "ok") {
        const newest = res.data.entries.reduce((m, e) => Math.max(m, e.id), -Infinity);
        // Entries that events added meanwhile (newer than the answer) stay; the answer replaces the rest.
        setEntries((cur) => mergeRecent(cur.filter((e) => e.id > newest), res.data.entries, deleted.current));
      } else {
        console.error("Failed to load recent history:", res.error);
      }
    } catch (e) {
      console.error("Failed to load recent history:", e);
    } finally {
      if (request === latest.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(true);
    return subscribeWhileMounted(
      () =>
        events.historyUpdatePayload.listen(({ payload }) => {
          if (payload.action === "added" || payload.action === "updated") {
            setEntries((cur) => mergeRecent(cur, [payload.entry], deleted.current));
          } else if (payload.action === "deleted") {
            deleted.current.add(payload.id);
            setEntries((cur) => mergeRecent(cur, [], deleted.current));
          }
        }),
      "Failed to subscribe to history events:",
    );
  }, [load]);

  // Removes the row at once; a refused delete brings it back through a quiet reload. Resolves to whether
  // the backend deleted it.
  const remove = useCallback(
    async (id: number): Promise<boolean> => {
      deleted.current.add(id);
      setEntries((cur) => mergeRecent(cur, [], deleted.current));
      const failure = await failureOf(() => commands.deleteHistoryEntry(id));
      if (failure === null) return true;
      console.error("Failed to delete entry:", failure);
      deleted.current.delete(id);
      await load(false);
      return false;
    },
    [load],
  );

  return { entries, loading, remove };
}

// Transcribes a failed entry's recording again; the new text arrives as a history update. A refusal is
// shown with the backend's text. Resolves to whether the backend accepted it.
export async function retryTranscription(id: number): Promise<boolean> {
  const failure = await failureOf(() => commands.retryHistoryEntryTranscription(id));
  if (failure === null) return true;
  toast.error(t("home.recent.retryError"), { description: errorText(failure) });
  return false;
}

// Words dictated today, asked again after every history change; null until the first answer.
export function useWordsToday(): number | null {
  const [words, setWords] = useState<number | null>(null);
  useEffect(() => {
    const refresh = () =>
      commands
        .getHistoryStats(1)
        .then((res) => {
          if (res.status === "ok") setWords(res.data.words_today);
          else console.error("Failed to load home stats:", res.error);
        })
        .catch((e) => console.error("Failed to load home stats:", e));
    void refresh();
    return subscribeWhileMounted(() => events.historyUpdatePayload.listen(() => void refresh()), "Failed to subscribe to history events:");
  }, []);
  return words;
}
