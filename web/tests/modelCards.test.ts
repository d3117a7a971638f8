import { describe, expect, it } from "vitest";
import type { ModelInfo } from "../src/bindings";
import { sizeText } from "../src/views/models/modelText";
import { cardStatus, orderYourModels } from "../src/views/ModelsView";

const model = (id: string, over: Partial<ModelInfo> = {}): ModelInfo =>
  ({ id, name: id, description: "", is_downloaded: true, is_custom: false, supported_languages: [], ...over }) as ModelInfo;

describe("model cards", () => {
  it.each([
    [0, "Unknown size"],
    [Number.NaN, "Unknown size"],
    [1536, "1.5 GB"],
    [10240, "10 GB"],
    [99.5, "99.5 MB"],
    [150, "150 MB"],
  ])("%s MB reads %s", (mb, text) => expect(sizeText(mb, "en-US")).toBe(text));

  it("lists the current model first and custom models last", () => {
    const list = [model("custom", { is_custom: true }), model("a"), model("current"), model("b")];
    expect(orderYourModels(list, "current").map((m) => m.id)).toEqual(["current", "a", "b", "custom"]);
  });

  it("takes the first status that applies", () => {
    const sets = { extractingModels: new Set(["x"]), verifyingModels: new Set(["x", "v"]), downloadingModels: new Set(["x", "v", "d"]), currentModel: "a" };
    expect(["x", "v", "d", "a", "s", "n"].map((id) => cardStatus(sets, model(id, { is_downloaded: id !== "n" }), "s"))).toEqual([
      "extracting",
      "verifying",
      "downloading",
      "active",
      "switching",
      "downloadable",
    ]);
  });
});
