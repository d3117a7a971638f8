// One queue job in the files list: name, status, length, date and words; a queued or running job can be
// cancelled, a finished one deleted, and a finished one opens its detail.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronRight, Loader2, Trash2, X } from "lucide-react";
import type { FileTranscriptionJob } from "../../bindings";
import { currentLanguage } from "../../i18n";
import { fileQueueStore } from "../../stores/fileQueueStore";
import { toast } from "../../stores/toastStore";
import { Tooltip } from "../../components/ui/Tooltip";
import { dateText, durationText, isActive, isOpenable, resultText, wordCount } from "./jobText";

const Q = "recognitionTab.fileTranscription.queue";

export function useJobAction(kind: "cancel" | "delete") {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const run = async (id: string): Promise<boolean> => {
    setBusy(true);
    try {
      if (kind === "cancel") await fileQueueStore.getState().cancelJob(id);
      else await fileQueueStore.getState().deleteJob(id);
      return true;
    } catch (e) {
      console.error(kind === "cancel" ? "Failed to cancel file transcription job:" : "Failed to delete file transcription job:", e);
      const fallback = kind === "cancel" ? t("recognitionTab.fileTranscription.error") : t(`${Q}.deleteError`);
      toast.error((e instanceof Error && e.message) || fallback);
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}

export function JobMeta({ job, withUploaded = false }: { job: FileTranscriptionJob; withUploaded?: boolean }) {
  const { t } = useTranslation();
  const words = wordCount(resultText(job));
  const date = dateText(job.created_at, currentLanguage());
  const parts = [durationText(job.duration_millis), withUploaded ? t(`${Q}.uploadedAt`, { date }) : date].filter(Boolean);
  if (job.status === "completed" && words > 0) parts.push(t(`${Q}.wordCount`, { count: words }));
  return <span className="muted job-meta">{parts.join(" · ")}</span>;
}

export function StatusPill({ status }: { status: FileTranscriptionJob["status"] }) {
  const { t } = useTranslation();
  return <span className={`pill pill-${status}`}>{t(`${Q}.status.${status}`)}</span>;
}

export function FileJobRow({ job, onOpen }: { job: FileTranscriptionJob; onOpen(id: string): void }) {
  const { t } = useTranslation();
  const cancel = useJobAction("cancel");
  const del = useJobAction("delete");
  const active = isActive(job.status);
  const openable = isOpenable(job.status);
  const finished = !active;
  return (
    <li className="job-row" data-job={job.id} data-status={job.status}>
      <button type="button" className="job-open" disabled={!openable} onClick={() => openable && onOpen(job.id)}>
        <span className="job-line">
          <Tooltip content={job.file_name}>
            <span className="job-name">{job.file_name}</span>
          </Tooltip>
          {!active && <StatusPill status={job.status} />}
        </span>
        <JobMeta job={job} />
        {active && <span className="muted job-active-status">{t(`${Q}.status.${job.status}`)}</span>}
        {active && (
          <span className="job-progress">
            <span className="job-progress-fill" style={{ width: `${Math.min(100, Math.max(0, job.progress))}%` }} />
          </span>
        )}
      </button>
      {active && (
        <button type="button" className="icon-btn" aria-label={t(`${Q}.cancel`)} disabled={cancel.busy} onClick={() => void cancel.run(job.id)}>
          <X size={14} aria-hidden />
        </button>
      )}
      {finished && (
        <button type="button" className="icon-btn" aria-label={t(`${Q}.delete`)} disabled={del.busy} onClick={() => void del.run(job.id)}>
          <Trash2 size={14} aria-hidden />
        </button>
      )}
      {active && <Loader2 className="spin" size={14} aria-hidden />}
      {openable && <ChevronRight size={14} aria-hidden />}
      {job.status === "cancelled" && job.error && <p className="job-error">{job.error}</p>}
    </li>
  );
}
