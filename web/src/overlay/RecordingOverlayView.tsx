// The recording overlay window's whole page: a status dot, a label and, while recording, nine level bars
// and a stop button. The backend decides when the window shows; the page renders the state it is told.
import { useEffect, useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { CircleX } from "lucide-react";
import { commands } from "../bindings";
import { listen } from "../bridge/core";
import { languageDirection, useInterfaceLanguage } from "../i18n";
import { StatusDot } from "../components/ui/StatusDot";
import { useMicLevels } from "./useMicLevels";

export function overlayLabelKey(state: string): string {
  if (state === "recording") return "overlay.recording";
  if (state === "transcribing") return "overlay.transcribing";
  return "overlay.processing";
}

// Bar geometry of one level in [0, 1]: 4 to 18 px high, never fainter than 25 %.
export function barStyle(level: number): { height: number; opacity: number } {
  const v = Math.min(1, Math.max(0, level));
  return { height: Math.min(18, 4 + Math.pow(v, 0.7) * 14), opacity: Math.min(1, Math.max(0.25, v * 1.5)) };
}

export function RecordingOverlayView() {
  const { t } = useTranslation();
  const language = useInterfaceLanguage();
  const [visible, setVisible] = useState(false);
  // After "hide-overlay" the window stays on screen until the backend hides it: the box keeps its last
  // content until then, since fading it out would leave an empty frame on screen.
  const [onScreen, setOnScreen] = useState(false);
  const [state, setState] = useState("recording");
  const recording = state === "recording";
  const levels = useMicLevels(recording);

  useEffect(() => {
    let live = true;
    const ends: Array<() => Promise<void>> = [];
    const keep = (fn: () => Promise<void>) => (live ? ends.push(fn) : void fn());
    listen<string>("show-overlay", (e) => {
      setState(String(e.payload));
      setVisible(true);
      setOnScreen(true);
    }).then(keep, (e: unknown) => console.warn("Failed to listen to show-overlay:", e));
    listen("hide-overlay", () => setVisible(false)).then(keep, (e: unknown) =>
      console.warn("Failed to listen to hide-overlay:", e),
    );
    const hidden = () => {
      if (document.visibilityState === "hidden") setOnScreen(false);
    };
    document.addEventListener("visibilitychange", hidden);
    return () => {
      live = false;
      ends.forEach((end) => void end());
      document.removeEventListener("visibilitychange", hidden);
    };
  }, []);

  const label = t(overlayLabelKey(state));
  return (
    <div
      className={`overlay-pill ${recording ? "overlay-recording" : "overlay-busy"}${visible ? " overlay-visible" : onScreen ? " overlay-leaving" : ""}`}
      dir={languageDirection(language)}
      role="status"
      aria-live="polite"
      aria-label={label}
      data-state={state}
      data-visible={visible}
    >
      <StatusDot state={recording ? "recording" : "busy"} className="overlay-dot" />
      <div className="overlay-middle">
        <span className="overlay-label">{label}</span>
        {recording && (
          <div className="overlay-bars" aria-hidden>
            {levels.map((level, i) => {
              const { height, opacity } = barStyle(level);
              const style: CSSProperties = { height: `${height}px`, opacity };
              return <span key={i} className="overlay-bar" style={style} />;
            })}
          </div>
        )}
      </div>
      {recording ? (
        <button
          type="button"
          className="overlay-stop"
          aria-label={t("home.hero.stopRecording")}
          onClick={() => void commands.finishRecording().catch(() => undefined)}
        >
          <CircleX size={20} aria-hidden />
        </button>
      ) : (
        <span />
      )}
    </div>
  );
}
