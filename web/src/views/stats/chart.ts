// The daily words chart's geometry: one bar per day in a 24-unit column, 120 units tall at most.
import type { HistoryDayStat } from "../../bindings";

export const CHART_HEIGHT = 148;

export interface Bar {
  x: number;
  y: number;
  height: number;
  opacity: number;
  labelled: boolean;
}

export function chartBars(days: HistoryDayStat[]): Bar[] {
  const max = Math.max(1, ...days.map((d) => d.words));
  const n = days.length;
  return days.map((d, i) => {
    const height = Math.max(d.words > 0 ? 8 : 2, Math.round((d.words / max) * 120));
    const opacity = d.words <= 0 ? 0.18 : i === n - 1 ? 0.95 : 0.55;
    return { x: 24 * i + 3, y: 120 - height, height, opacity, labelled: i === 0 || i === n - 1 || i === Math.floor(n / 2) };
  });
}

// "2026-06-01" as "1 Jun" in the interface language; anything else unchanged.
export function dayLabel(date: string, language: string): string {
  const parts = date.split("-");
  if (parts.length !== 3 || parts.some((p) => !/^\d+$/.test(p))) return date;
  const [y, m, d] = parts.map(Number);
  return new Intl.DateTimeFormat(language, { day: "numeric", month: "short" }).format(new Date(y, m - 1, d));
}
