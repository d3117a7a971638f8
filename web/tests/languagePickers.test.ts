import { describe, expect, it } from "vitest";
import { matchOptions } from "../src/components/settings/SearchablePicker";
import { FILTER_LANGUAGES } from "../src/lib/recognitionLanguages";
import { meterFill } from "../src/views/home/LevelMeter";

describe("language search", () => {
  it.each([
    ["ger", ["German"]],
    ["GER", ["German"]],
    ["rus", ["Russian", "Belarusian"]],
    ["  chinese ", ["Simplified Chinese", "Traditional Chinese"]],
    ["qq", []],
  ])("%j matches %j, in list order", (search, labels) => {
    expect(matchOptions(FILTER_LANGUAGES, search).map((o) => o.label)).toEqual(labels);
  });

  it("keeps every option for an empty search", () => {
    expect(matchOptions(FILTER_LANGUAGES, "")).toHaveLength(102);
  });
});

describe("home level meter", () => {
  it.each([
    [[0, 0, 0], 0, 0.35],
    [[0.1, 1, 0.2], 100, 1],
    [[0.3], 43.05, 0.42],
    [[2, -1], 100, 1],
  ])("levels %j fill %s %% at opacity %s", (levels, percent, opacity) => {
    const fill = meterFill(levels);
    expect(fill.percent).toBeCloseTo(percent, 1);
    expect(fill.opacity).toBeCloseTo(opacity, 5);
  });
});
