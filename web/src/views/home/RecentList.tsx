// The recent dictations under the status panel: today's and earlier entries; a row copies its text on a
// click, Enter or Space, and offers sending to the cloud and deleting. A recording without text shows as
// failed, with transcribing again and deleting.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { AlertCircle, CloudUpload, Loader2, RotateCw, Trash2 } from "lucide-react";
import { commands, type HistoryEntry } from "../../bindings";
import { currentLanguage } from "../../i18n";
import { copyText } from "../../lib/clipboard";
import { errorText } from "../../lib/errors";
import { formatRelativeTime, isSameLocalDay } from "../../lib/relativeTime";
import { toast } from "../../stores/toastStore";
import { Tooltip } from "../../components/ui/Tooltip";
import { isFailedEntry, retryTranscription } from "./recentHistory";

const COPIED_MS = 2000;

interface ListProps {
  entries: HistoryEntry[];
  loading: boolean;
  hotkey: string;
  remove(id: number): Promise<boolean>;
}

export function RecentList({ entries, loading, hotkey, remove }: ListProps) {
  const { t } = useTranslation();
  if (loading) return <p className="muted recent-loading">{t("settings.history.loading")}</p>;
  if (entries.length === 0) return <p className="muted recent-empty">{t("home.recent.empty")}</p>;
  const today = entries.filter((e) => isSameLocalDay(e.timestamp));
  const earlier = entries.filter((e) => !isSameLocalDay(e.timestamp));
  const newest = entries[0].id;
  const group = (list: HistoryEntry[]) => list.map((e) => <RecentRow key={e.id} entry={e} newest={e.id === newest} remove={remove} />);
  return (
    <section className="recent" aria-label={t("home.recent.title")}>
      <h3 className="recent-group-title">{t("home.recent.today")}</h3>
      {today.length > 0 ? (
        <ul className="plain-list recent-list" data-group="today">{group(today)}</ul>
      ) : (
        <p className="muted recent-today-empty">
          {hotkey ? t("home.recent.todayEmpty", { hotkey }) : t("home.recent.todayEmptyNoHotkey")}
        </p>
      )}
      {earlier.length > 0 && (
        <>
          <h3 className="recent-group-title">{t("home.recent.earlier")}</h3>
          <ul className="plain-list recent-list" data-group="earlier">{group(earlier)}</ul>
        </>
      )}
    </section>
  );
}

function RecentRow({ entry, newest, remove }: { entry: HistoryEntry; newest: boolean; remove(id: number): Promise<boolean> }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const [sending, setSending] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // Over the newest row's time hint its own tooltip shows instead of the row's.
  const [onMeta, setOnMeta] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const copiedTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(copiedTimer.current), []);

  const copy = async () => {
    if (deleting) return;
    if (!(await copyText(entry.transcription_text))) {
      if (entry.transcription_text) toast.error(t("home.copyFailed"));
      return;
    }
    setCopied(true);
    window.clearTimeout(copiedTimer.current);
    copiedTimer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    void copy();
  };
  const send = async () => {
    setSending(true);
    try {
      const res = await commands.sendHistoryToCloud(entry.id);
      if (res.status === "ok") toast.success(t("cloud.sent"));
      else toast.error(res.error);
    } catch (e) {
      toast.error(errorText(e) || t("cloud.sendError"));
    } finally {
      setSending(false);
    }
  };
  const del = async () => {
    setDeleting(true);
    const gone = await remove(entry.id);
    if (!gone) {
      setDeleting(false);
      toast.error(t("settings.history.deleteError"));
    }
  };

  const retry = async () => {
    setRetrying(true);
    await retryTranscription(entry.id);
    setRetrying(false);
  };

  const when = formatRelativeTime(entry.timestamp, currentLanguage());
  const deleteButton = (
    <Tooltip content={t("settings.history.delete")}>
      <button type="button" className="icon-btn" aria-label={t("settings.history.delete")} disabled={deleting} onClick={() => void del()}>
        <Trash2 size={14} aria-hidden />
      </button>
    </Tooltip>
  );
  if (isFailedEntry(entry)) {
    return (
      <li className={`recent-row recent-row-failed${newest ? " recent-row-newest" : ""}`} data-entry={entry.id} data-failed="">
        <div className="recent-copy recent-failed">
          <AlertCircle className="recent-failed-icon" size={14} aria-hidden />
          <span className="recent-text">{t("home.recent.failedShort")}</span>
          <span className="recent-meta muted">{when}</span>
        </div>
        <Tooltip content={t("home.recent.retryHint")}>
          <button type="button" className="icon-btn recent-retry" disabled={retrying || deleting} aria-busy={retrying} onClick={() => void retry()}>
            {retrying ? <Loader2 className="spin" size={14} aria-hidden /> : <RotateCw size={14} aria-hidden />}
            {t("home.recent.retry")}
          </button>
        </Tooltip>
        {deleteButton}
      </li>
    );
  }
  return (
    <li className={`recent-row${newest ? " recent-row-newest" : ""}`} data-entry={entry.id}>
      <Tooltip content={t("home.recent.copy")} suppressed={onMeta}>
        <div className="recent-copy" role="button" tabIndex={0} onClick={() => void copy()} onKeyDown={onKey}>
          <span className="recent-text">{entry.transcription_text}</span>
          <Tooltip content={newest && !copied ? when : null}>
            <span className="recent-meta muted" onPointerEnter={() => setOnMeta(newest)} onPointerLeave={() => setOnMeta(false)}>
              {copied ? t("home.recent.copied") : newest ? t("home.recent.copyShort") : when}
            </span>
          </Tooltip>
        </div>
      </Tooltip>
      <Tooltip content={t("cloud.send")}>
        <button type="button" className="icon-btn" aria-label={t("cloud.send")} disabled={sending} onClick={() => void send()}>
          <CloudUpload size={14} aria-hidden />
        </button>
      </Tooltip>
      {deleteButton}
    </li>
  );
}
