// What the files view reads off a queue job: result text, words, duration and date, list order, and
// which files the queue accepts.
import type { FileTranscriptionJob, FileTranscriptionJobStatus } from "../../bindings";

export const SUPPORTED_EXTENSIONS = ["wav", "mp3", "m4a", "mp4", "flac", "ogg", "aac"] as const;
const ACTIVE: readonly string[] = ["queued", "loading", "transcribing", "post_processing", "saving"];

export const isActive = (s: FileTranscriptionJobStatus) => ACTIVE.includes(s);
export const isOpenable = (s: FileTranscriptionJobStatus) => s === "completed" || s === "failed";

export function resultText(job: Pick<FileTranscriptionJob, "post_processed_text" | "transcription">): string {
  return job.post_processed_text?.trim() || job.transcription?.trim() || "";
}

export function wordCount(text: string): number {
  const t = text.trim();
  return t ? t.split(/\s+/).length : 0;
}

export function durationText(ms: number | undefined): string {
  if (!ms || ms <= 0) return "";
  const total = Math.round(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const pad = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${pad(m)}:${pad(s)}` : `${m}:${pad(s)}`;
}

export function dateText(createdAt: number | undefined, language: string): string {
  const date = new Date((createdAt ?? Number.NaN) * 1000);
  if (Number.isNaN(date.getTime())) return String(createdAt ?? "");
  return new Intl.DateTimeFormat(language, { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(date);
}

export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export function isSupportedPath(path: string): boolean {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  const ext = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return (SUPPORTED_EXTENSIONS as readonly string[]).includes(ext);
}

// Newest first; equal times put the larger numeric id (or the greater text) first.
export function sortJobs(jobs: FileTranscriptionJob[]): FileTranscriptionJob[] {
  const numeric = /^\d+$/;
  return [...jobs].sort((a, b) => {
    const byTime = (b.created_at ?? 0) - (a.created_at ?? 0);
    if (byTime) return byTime;
    if (numeric.test(a.id) && numeric.test(b.id)) return Number(b.id) - Number(a.id);
    return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
  });
}

// The player's clock: minutes (not wrapped at an hour) and padded seconds.
export function clockText(seconds: number): string {
  if (!Number.isFinite(seconds)) return "0:00";
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
