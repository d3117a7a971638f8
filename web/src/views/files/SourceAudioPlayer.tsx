// A compact player for a job's source audio: the file is fetched through the scoped "asset" address on
// the first press of play, so nothing is read until the user asks for it, and played from memory (the
// web engine's media player cannot read the "asset" address itself).
import { useEffect, useRef, useState } from "react";
import { Pause, Play } from "lucide-react";
import { useTranslation } from "react-i18next";
import { localFileUrl } from "../../bridge/core";
import { clockText } from "./jobText";

export function SourceAudioPlayer({ path }: { path: string }) {
  const { t } = useTranslation();
  const audio = useRef<HTMLAudioElement>(null);
  const [src, setSrc] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [duration, setDuration] = useState(0);
  const [position, setPosition] = useState(0);
  const [seeking, setSeeking] = useState(false);
  const pending = useRef(0);
  const loading = useRef(false);

  // The in-memory copy goes with the player (or with the next one).
  useEffect(() => () => void (src && URL.revokeObjectURL(src)), [src]);

  useEffect(() => {
    if (!playing || seeking) return;
    let frame = requestAnimationFrame(function tick() {
      if (audio.current) setPosition(audio.current.currentTime);
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, seeking]);

  useEffect(() => {
    if (!seeking) return;
    const end = () => {
      setSeeking(false);
      if (audio.current) audio.current.currentTime = pending.current;
    };
    window.addEventListener("pointerup", end, { once: true });
    return () => window.removeEventListener("pointerup", end);
  }, [seeking]);

  const load = async () => {
    if (loading.current) return;
    loading.current = true;
    try {
      const answer = await fetch(localFileUrl(path, "asset"));
      if (!answer.ok) throw new Error(`status ${answer.status}`);
      setSrc(URL.createObjectURL(await answer.blob()));
    } catch (e) {
      console.error("Failed to load source audio:", path, e);
    } finally {
      loading.current = false;
    }
  };
  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (playing) el.pause();
    else if (!src) void load();
    else void el.play().catch((e) => console.error("Playback failed:", e));
  };
  const fill = duration <= 0 ? 0 : duration - position < 0.1 ? 100 : Math.min(100, Math.max(0, (position / duration) * 100));
  return (
    <div className="audio-player" data-testid="audio-player">
      <audio
        ref={audio}
        src={src ?? undefined}
        preload="metadata"
        onLoadedMetadata={(e) => {
          setDuration(Number.isFinite(e.currentTarget.duration) ? e.currentTarget.duration : 0);
          setPosition(0);
          void e.currentTarget.play().catch((err) => console.error("Auto-play failed:", err));
        }}
        onError={() => console.error("Failed to load source audio:", path)}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => {
          setPlaying(false);
          setPosition(duration);
        }}
      />
      <button type="button" className="icon-btn" aria-label={t(playing ? "recognitionTab.fileTranscription.player.pause" : "recognitionTab.fileTranscription.player.play")} onClick={toggle}>
        {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
      </button>
      <span className="audio-time">{clockText(position)}</span>
      <input
        type="range"
        className="audio-seek"
        aria-label={t("recognitionTab.fileTranscription.player.seek")}
        min={0}
        max={duration}
        step={0.01}
        value={position}
        style={{ backgroundSize: `${fill}% 100%` }}
        onPointerDown={() => setSeeking(true)}
        onChange={(e) => {
          const v = Number(e.target.value);
          pending.current = v;
          setPosition(v);
          if (!seeking && audio.current) audio.current.currentTime = v;
        }}
      />
      <span className="audio-time">{clockText(duration)}</span>
    </div>
  );
}
