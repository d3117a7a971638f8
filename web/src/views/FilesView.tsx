// The files tab's place: the queue's jobs as the last snapshot gave them, and a job's detail page while
// it is open and still in the queue.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useShellNavigation } from "../app/navigation";
import { useFileQueueStore } from "../stores/fileQueueStore";
import { Button } from "../components/ui/Button";
import { StoreError } from "./StoreError";

export function FilesView() {
  const { t } = useTranslation();
  const nav = useShellNavigation();
  const jobs = useFileQueueStore((s) => s.jobs);
  const error = useFileQueueStore((s) => s.error);
  const open = nav.filesDetailJobId ? jobs.find((j) => j.id === nav.filesDetailJobId) : undefined;

  // A detail page whose job left the queue gives way to the list.
  useEffect(() => {
    if (nav.filesDetailJobId && !open) nav.closeFileDetail();
  }, [nav, open]);

  if (open) {
    const text = open.post_processed_text?.trim() || open.transcription?.trim() || "";
    return (
      <div className="view view-fill" data-view="file-detail">
        <h2 className="view-title">{open.file_name}</h2>
        <p className="file-result">{text || t("recognitionTab.fileTranscription.queue.noResult")}</p>
      </div>
    );
  }
  return (
    <div className="view" data-view="files">
      <h2 className="view-title">{t("recognitionTab.fileTranscription.queue.title")}</h2>
      <StoreError error={error} />
      {jobs.length === 0 ? (
        <p className="muted">{t("recognitionTab.fileTranscription.queue.empty")}</p>
      ) : (
        <ul className="plain-list job-list">
          {jobs.map((job) => (
            <li key={job.id} data-job={job.id}>
              <span className="job-name">{job.file_name}</span>
              <span className="muted"> · {t(`recognitionTab.fileTranscription.queue.status.${job.status}`)}</span>
              {(job.status === "completed" || job.status === "failed") && (
                <Button variant="ghost" size="sm" onClick={() => nav.openFileDetail(job.id)}>
                  {t("recognitionTab.fileTranscription.resultTitle")}
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
