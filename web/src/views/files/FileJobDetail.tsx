// A finished job opened from the files list: its text with a copy button, and its source audio.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Check, Copy, Trash2 } from "lucide-react";
import type { FileTranscriptionJob } from "../../bindings";
import { copyText } from "../../lib/clipboard";
import { toast } from "../../stores/toastStore";
import { Alert } from "../../components/ui/Alert";
import { Tooltip } from "../../components/ui/Tooltip";
import { JobMeta, StatusPill, useJobAction } from "./FileJobRow";
import { resultText } from "./jobText";
import { SourceAudioPlayer } from "./SourceAudioPlayer";

const COPIED_MS = 1500;
const F = "recognitionTab.fileTranscription";

export function FileJobDetail({ job, onClose }: { job: FileTranscriptionJob; onClose(): void }) {
  const { t } = useTranslation();
  const del = useJobAction("delete");
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const text = resultText(job);
  const copy = async () => {
    if (!text) return;
    if (!(await copyText(text))) {
      toast.error(t("home.copyFailed"));
      return;
    }
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <div className="view view-fill" data-view="file-detail">
      <div className="file-detail-head">
        <button type="button" className="icon-btn" aria-label={t("shell.back")} onClick={onClose}>
          <ArrowLeft size={16} aria-hidden />
        </button>
        <div className="file-detail-title">
          <Tooltip content={job.file_name} side="bottom">
            <h2 className="view-title job-name">{job.file_name}</h2>
          </Tooltip>
          <StatusPill status={job.status} />
          <JobMeta job={job} withUploaded />
        </div>
        <button
          type="button"
          className="icon-btn"
          aria-label={t(`${F}.queue.delete`)}
          disabled={del.busy}
          onClick={async () => {
            if (await del.run(job.id)) onClose();
          }}
        >
          <Trash2 size={16} aria-hidden />
        </button>
      </div>
      {job.status === "completed" && job.file_path && <SourceAudioPlayer path={job.file_path} />}
      {job.error && job.status !== "queued" && (
        <Alert variant="error" compact>
          {job.error}
        </Alert>
      )}
      {text ? (
        <section className="file-result-card">
          <header className="file-result-head">
            <h3 className="recent-group-title">{t(`${F}.resultTitle`)}</h3>
            <button type="button" className="btn btn-ghost btn-sm" data-testid="copy-result" onClick={() => void copy()}>
              {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
              {t(copied ? `${F}.copied` : `${F}.copy`)}
            </button>
          </header>
          <p className="file-result">{text}</p>
        </section>
      ) : (
        <p className="muted file-result-empty">{t(`${F}.queue.noResult`)}</p>
      )}
    </div>
  );
}
