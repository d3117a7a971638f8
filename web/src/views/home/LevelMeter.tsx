// The home toolbar's microphone level: one bar filled by the loudest of the smoothed level bands.
import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { useMicLevels } from "../../overlay/useMicLevels";

// Fill in percent and opacity for the loudest band `m` in [0, 1]; the curve lifts quiet speech.
export function meterFill(levels: readonly number[]): { percent: number; opacity: number } {
  const m = Math.min(1, Math.max(0, ...levels));
  return { percent: Math.min(100, Math.pow(m, 0.7) * 100), opacity: Math.min(1, Math.max(0.35, m * 1.4)) };
}

// Mounted only while it is shown, so the level listener lives exactly as long.
export function LevelMeter() {
  const { t } = useTranslation();
  const { percent, opacity } = meterFill(useMicLevels(true));
  const value = Math.round(percent);
  const style: CSSProperties = { width: `${percent}%`, opacity };
  return (
    <span className="level-meter" role="meter" aria-label={t("home.levelMeter")} aria-valuemin={0} aria-valuemax={100} aria-valuenow={value} data-testid="level-meter">
      <span className="level-meter-fill" style={style} />
    </span>
  );
}
