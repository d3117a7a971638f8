import { describe, expect, it } from "vitest";
import { chartBars, dayLabel } from "../src/views/stats/chart";

const day = (i: number, words: number) => ({ date: `2026-06-${String(i + 1).padStart(2, "0")}`, words, dictations: words ? 1 : 0 });

describe("daily chart", () => {
  it("keeps a small day visible beside a large one and marks three labels", () => {
    const days = Array.from({ length: 14 }, (_, i) => day(i, i === 3 ? 1 : i === 4 ? 10_000 : i === 13 ? 5000 : 0));
    const bars = chartBars(days);
    expect(bars[3]).toMatchObject({ height: 8, y: 112, x: 75, opacity: 0.55 });
    expect(bars[4]).toMatchObject({ height: 120, y: 0 });
    expect(bars[13]).toMatchObject({ height: 60, opacity: 0.95 });
    expect(bars[0]).toMatchObject({ height: 2, opacity: 0.18 });
    expect(bars.flatMap((b, i) => (b.labelled ? [i] : []))).toEqual([0, 7, 13]);
  });

  it("labels days by day and short month, other texts unchanged", () => {
    expect(dayLabel("2026-06-05", "en-GB")).toBe("5 Jun");
    expect(dayLabel("yesterday", "en")).toBe("yesterday");
  });
});
