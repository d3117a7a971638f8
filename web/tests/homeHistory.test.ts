import { beforeEach, describe, expect, it } from "vitest";
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import type { HistoryEntry } from "../src/bindings";
import { setLanguage } from "../src/i18n";
import { TooltipProvider } from "../src/components/ui/Tooltip";
import { toastStore } from "../src/stores/toastStore";
import { mergeRecent, RECENT_ROWS, retryTranscription } from "../src/views/home/recentHistory";
import { RecentList } from "../src/views/home/RecentList";
import { answerFrom, callsOf, installShell } from "./mock-shell";
import { formatRelativeTime } from "../src/lib/relativeTime";
import { formatShortcut } from "../src/lib/shortcut";

const entry = (id: number, text = `entry ${id}`): HistoryEntry => ({
  id,
  file_name: `${id}.wav`,
  timestamp: 1_700_000_000 + id,
  saved: false,
  title: "",
  transcription_text: text,
  post_processed_text: null,
  post_process_prompt: null,
  post_process_requested: false,
});

const shell = installShell("main");

describe("recent dictations merge", () => {
  it("keeps the newest rows, one per id with the later winning, blank ones too, without deleted entries", () => {
    let list: HistoryEntry[] = [];
    for (let id = 1; id <= 20; id++) list = mergeRecent(list, [entry(id)], new Set());
    expect(list.map((e) => e.id)).toEqual(Array.from({ length: RECENT_ROWS }, (_, i) => 20 - i));

    const merged = mergeRecent([entry(3, "old"), entry(2), entry(5, "")], [entry(3, "new"), entry(4, "   "), entry(1)], new Set([2]));
    expect(merged.map((e) => [e.id, e.transcription_text])).toEqual([
      [5, ""],
      [4, "   "],
      [3, "new"],
      [1, "entry 1"],
    ]);
  });
});

describe("a recording without text", () => {
  beforeEach(() => {
    toastStore.setState({ toasts: [] });
    shell.calls.length = 0;
  });

  it("shows as failed with retry and delete, and nothing to copy or send", async () => {
    await setLanguage("en");
    const html = (e: HistoryEntry) =>
      renderToString(createElement(TooltipProvider, null, createElement(RecentList, { entries: [e], loading: false, hotkey: "", remove: async () => true })));
    const failed = html(entry(7, " "));
    expect(failed).toContain("Not transcribed");
    expect(failed).toContain("Retry");
    expect(failed).toContain('aria-label="Delete entry"');
    expect(failed).not.toContain('aria-label="Send to Velmar"');
    expect(failed).not.toContain('role="button"');
    expect(html(entry(7, "words"))).not.toContain("Retry");

    await setLanguage("ru");
    expect(html(entry(7, ""))).toContain("Не распознано");
  });

  it.each([
    ["accepted", { ok: true } as const, []],
    ["refused", { ok: false, error: "Model is not loaded" } as const, [["Could not transcribe again", "Model is not loaded"]]],
  ])("asks the backend with the entry's id; %s", async (_, answer, toasts) => {
    await setLanguage("en");
    shell.respond = answerFrom({ retry_history_entry_transcription: answer });
    expect(await retryTranscription(7)).toBe(answer.ok);
    expect(callsOf(shell, "retry_history_entry_transcription").map((c) => c.args)).toEqual([{ id: 7 }]);
    expect(toastStore.getState().toasts.map((t) => [t.title, t.description])).toEqual(toasts);
  });
});

describe("relative time", () => {
  const now = Date.UTC(2026, 5, 1, 12) ;
  const ago = (seconds: number) => formatRelativeTime(now / 1000 - seconds, "en", now);
  it.each([
    [30, "30 seconds ago"],
    [5 * 60, "5 minutes ago"],
    [3 * 3600, "3 hours ago"],
    [86400, "yesterday"],
    [8 * 86400, "last week"],
    [15 * 86400, "2 weeks ago"],
    [65 * 86400, "2 months ago"],
    [400 * 86400, "last year"],
  ])("%i s back reads %s", (seconds, text) => expect(ago(seconds)).toBe(text));

  it("shows an unreadable timestamp as stored", () => expect(formatRelativeTime(Number.NaN, "en", now)).toBe("NaN"));
});

describe("shortcut text", () => {
  it.each([
    ["ctrl+shift+space", "Ctrl + Shift + Space"],
    ["alt+a", "Alt + A"],
    ["ctrl_left+f5", "Left Ctrl + F5"],
    ["shift_right+page down", "Right Shift + Page Down"],
    ["fn+f12", "fn + F12"],
    ["ctrl + numpad 5", "Ctrl + Numpad 5"],
    ["", ""],
  ])("%s reads %s", (binding, text) => expect(formatShortcut(binding)).toBe(text));
});
