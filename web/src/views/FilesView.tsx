// The files tab: the drop zone and the queue's jobs as the last snapshot gave them, or one finished
// job's detail while it is open and still in the queue.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useShellNavigation } from "../app/navigation";
import { useFileQueueStore, fileQueueStore } from "../stores/fileQueueStore";
import { toast } from "../stores/toastStore";
import { FileDropZone } from "./files/FileDropZone";
import { FileJobDetail } from "./files/FileJobDetail";
import { FileJobRow } from "./files/FileJobRow";
import { isActive, sortJobs } from "./files/jobText";
import { StoreError } from "./StoreError";

const Q = "recognitionTab.fileTranscription.queue";

export function FilesView() {
  const { t } = useTranslation();
  const nav = useShellNavigation();
  const jobs = useFileQueueStore((s) => s.jobs);
  const isProcessing = useFileQueueStore((s) => s.isProcessing);
  const error = useFileQueueStore((s) => s.error);
  const open = nav.filesDetailJobId ? jobs.find((j) => j.id === nav.filesDetailJobId) : undefined;

  // A detail page whose job left the queue gives way to the list.
  useEffect(() => {
    if (nav.filesDetailJobId && !open) nav.closeFileDetail();
  }, [nav, open]);

  // Each job that turns failed (or is first seen failed) is announced once.
  useEffect(() => {
    const seen = fileQueueStore.getState().seenStatuses;
    for (const job of jobs) {
      if (job.status === "failed" && seen.get(job.id) !== "failed")
        toast.error(job.error || t("recognitionTab.fileTranscription.error"), { description: job.file_name });
      seen.set(job.id, job.status);
    }
  }, [jobs, t]);

  if (open) return <FileJobDetail job={open} onClose={nav.closeFileDetail} />;
  const anyFinished = jobs.some((j) => !isActive(j.status));
  return (
    <div className="view" data-view="files">
      <FileDropZone />
      <StoreError error={error} />
      {jobs.length === 0 ? (
        <p className="muted files-empty">{t(`${Q}.empty`)}</p>
      ) : (
        <>
          <div className="models-group-head">
            <h2 className="view-title">{t(`${Q}.title`)}</h2>
            {anyFinished && (
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                data-testid="clear-finished"
                onClick={() => void fileQueueStore.getState().clearFinished().catch((e) => console.error("Failed to clear finished jobs:", e))}
              >
                {t(`${Q}.clearFinished`)}
              </button>
            )}
          </div>
          {isProcessing && <p className="muted">{t(`${Q}.processing`)}</p>}
          <ul className="plain-list job-list">
            {sortJobs(jobs).map((job) => (
              <FileJobRow key={job.id} job={job} onOpen={nav.openFileDetail} />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
