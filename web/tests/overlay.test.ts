import { describe, expect, it } from "vitest";
import { barStyle, overlayLabelKey } from "../src/overlay/RecordingOverlayView";
import { smoothLevels } from "../src/overlay/useMicLevels";

describe("overlay levels", () => {
  it("raise a bar from 0 through 0.3, 0.51 and 0.657 on three levels of 1", () => {
    let levels = Array(9).fill(0);
    const seen: number[] = [];
    for (let i = 0; i < 3; i++) {
      levels = smoothLevels(levels, Array(9).fill(1));
      seen.push(levels[0]);
    }
    expect(seen.map((v) => +v.toFixed(3))).toEqual([0.3, 0.51, 0.657]);
  });

  it("count missing or odd values as 0 and use only the first nine", () => {
    const levels = smoothLevels(Array(9).fill(0), [1, "x", null, 1, 1, 1, 1, 1, 1, 1, 1]);
    expect(levels.map((v) => +v.toFixed(2))).toEqual([0.3, 0, 0, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3]);
    expect(smoothLevels(Array(9).fill(0), [1])).toEqual([0.3, 0, 0, 0, 0, 0, 0, 0, 0]);
  });

  it.each([
    [1, { height: 18, opacity: 1 }],
    [0, { height: 4, opacity: 0.25 }],
    [2, { height: 18, opacity: 1 }],
  ])("draw level %s as %o", (level, expected) => {
    expect(barStyle(level)).toEqual(expected);
  });

  it.each([
    ["recording", "overlay.recording"],
    ["transcribing", "overlay.transcribing"],
    ["processing", "overlay.processing"],
    ["something else", "overlay.processing"],
  ])("labels %s with %s", (state, key) => {
    expect(overlayLabelKey(state)).toBe(key);
  });
});
