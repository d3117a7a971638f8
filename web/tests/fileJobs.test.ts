import { describe, expect, it } from "vitest";
import type { FileTranscriptionJob } from "../src/bindings";
import { clockText, durationText, isSupportedPath, resultText, sortJobs, wordCount } from "../src/views/files/jobText";

describe("file jobs", () => {
  it.each([
    [3_725_000, "1:02:05"],
    [59_499, "0:59"],
    [0, ""],
    [-5, ""],
  ])("%i ms reads %s", (ms, text) => expect(durationText(ms)).toBe(text));

  it.each([
    ["a.MP3", true],
    ["C:\\music\\song.flac", true],
    ["/x/notes.txt", false],
    ["/x/dir.wav/file", false],
    ["/x/wav", true],
  ])("%s supported: %s", (path, ok) => expect(isSupportedPath(path)).toBe(ok));

  it("prefers polished text, counts words, formats the player clock", () => {
    expect(resultText({ post_processed_text: "  ", transcription: " raw text " })).toBe("raw text");
    expect(wordCount("  one\n two\tthree ")).toBe(3);
    expect(wordCount("   ")).toBe(0);
    expect([clockText(3725), clockText(Number.NaN)]).toEqual(["62:05", "0:00"]);
  });

  it("sorts newest first, then by the larger id", () => {
    const job = (id: string, created_at?: number) => ({ id, created_at }) as FileTranscriptionJob;
    expect(sortJobs([job("9", 5), job("10", 5), job("2", 7), job("b"), job("a")]).map((j) => j.id)).toEqual(["2", "10", "9", "b", "a"]);
  });
});
