// "2 weeks ago", "yesterday": how long ago a Unix-seconds timestamp was, in the interface language.
const UNITS: Array<[limitSeconds: number, unit: Intl.RelativeTimeFormatUnit, perUnit: number]> = [
  [60, "second", 1],
  [3600, "minute", 60],
  [86400, "hour", 3600],
  [7 * 86400, "day", 86400],
  [30 * 86400, "week", 7 * 86400],
  [365 * 86400, "month", 30 * 86400],
];

export function formatRelativeTime(timestamp: number, language: string, nowMs = Date.now()): string {
  if (!Number.isFinite(timestamp)) return String(timestamp);
  const s = Math.max(0, Math.floor(nowMs / 1000 - timestamp));
  try {
    const rtf = new Intl.RelativeTimeFormat(language, { numeric: "auto" });
    for (const [limit, unit, per] of UNITS) if (s < limit) return rtf.format(-Math.floor(s / per), unit);
    return rtf.format(-Math.floor(s / (365 * 86400)), "year");
  } catch {
    try {
      return new Intl.DateTimeFormat(language, { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(
        new Date(timestamp * 1000),
      );
    } catch {
      return String(timestamp);
    }
  }
}

export function isSameLocalDay(timestamp: number, nowMs = Date.now()): boolean {
  const a = new Date(timestamp * 1000);
  const b = new Date(nowMs);
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}
