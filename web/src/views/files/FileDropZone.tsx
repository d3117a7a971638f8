// The files view's drop target and picker: supported files go to the queue, the others are counted
// and skipped. A window drop counts only when it ends over the zone.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { FileAudio, Upload } from "lucide-react";
import { subscribeWhileMounted } from "../../bridge/subscription";
import { currentWindow } from "../../bridge/window";
import { pickFiles } from "../../lib/dialogs";
import { fileQueueStore } from "../../stores/fileQueueStore";
import { toast } from "../../stores/toastStore";
import { fileName, isSupportedPath, SUPPORTED_EXTENSIONS } from "./jobText";

export function FileDropZone() {
  const { t } = useTranslation();
  const [adding, setAdding] = useState(false);
  const [lastAdded, setLastAdded] = useState<string | null>(null);
  const zone = useRef<HTMLDivElement>(null);
  const addingRef = useRef(false);

  const add = async (paths: string[]) => {
    if (paths.length === 0) return;
    const supported = paths.filter(isSupportedPath);
    if (supported.length === 0) {
      toast.error(t("recognitionTab.fileTranscription.noSupportedFiles"));
      return;
    }
    const skipped = paths.length - supported.length;
    if (skipped > 0) toast.warning(t("recognitionTab.fileTranscription.skippedUnsupported", { count: skipped }));
    addingRef.current = true;
    setAdding(true);
    try {
      await fileQueueStore.getState().enqueue(supported, { saveToHistory: false, pasteResult: false });
      setLastAdded(supported.length === 1 ? fileName(supported[0]) : t("recognitionTab.fileTranscription.queue.addedMultiple", { count: supported.length }));
      toast.success(t("recognitionTab.fileTranscription.queue.added"));
    } catch (e) {
      console.error("Failed to enqueue files:", e);
      toast.error((e instanceof Error && e.message) || t("recognitionTab.fileTranscription.error"));
    } finally {
      addingRef.current = false;
      setAdding(false);
    }
  };
  const addRef = useRef(add);
  addRef.current = add;

  useEffect(
    () =>
      subscribeWhileMounted(
        () =>
          currentWindow().onDragDropEvent(({ payload }) => {
            if (payload.type !== "drop" || !payload.paths?.length || !payload.position || !zone.current) return;
            const r = zone.current.getBoundingClientRect();
            const { x, y } = payload.position;
            if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) void addRef.current(payload.paths);
          }),
        "Failed to subscribe to drag-drop events:",
      ),
    [],
  );

  const pick = async () => {
    if (addingRef.current) return;
    try {
      const paths = await pickFiles("", [{ name: "Audio", extensions: [...SUPPORTED_EXTENSIONS] }]);
      await add(paths);
    } catch (e) {
      console.error("Failed to open the file picker:", e);
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    void pick();
  };
  return (
    <div
      ref={zone}
      className={`drop-zone${adding ? " drop-zone-busy" : ""}`}
      role="button"
      tabIndex={0}
      aria-disabled={adding}
      data-testid="drop-zone"
      onClick={() => void pick()}
      onKeyDown={onKey}
    >
      <Upload size={20} aria-hidden />
      <span>{t("recognitionTab.fileTranscription.dropHint")}</span>
      <span className="muted">{t("recognitionTab.fileTranscription.formats")}</span>
      {lastAdded && (
        <span className="drop-zone-added" data-testid="last-added">
          <FileAudio size={14} aria-hidden /> {lastAdded}
        </span>
      )}
    </div>
  );
}
