import { describe, expect, it } from "vitest";
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import type { ModelInfo } from "../src/bindings";
import { setLanguage } from "../src/i18n";
import { TooltipProvider } from "../src/components/ui/Tooltip";
import { ModelCard, type ModelCardStatus } from "../src/views/models/ModelCard";
import { downloadFailureOf, sizeText, type DownloadFailure } from "../src/views/models/modelText";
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

describe("a failed download", () => {
  it.each([
    [{ error: "x", offline: true }, { error: "x", offline: true }],
    [{ error: "x", offline: false }, { error: "x", offline: false }],
    [{ error: "x" }, { error: "x", offline: false }],
    [{ error: "x", offline: "true" }, { error: "x", offline: false }],
    [{ offline: true }, { error: "", offline: true }],
  ])("the event %j reads as %j", (payload, failure) => {
    expect(downloadFailureOf(payload)).toEqual(failure);
  });

  const turbo = model("turbo", { name: "Whisper Turbo", is_downloaded: false, url: "https://hub.example/turbo.bin" });
  const card = (status: ModelCardStatus, failure?: DownloadFailure) =>
    renderToString(createElement(TooltipProvider, null, createElement(ModelCard, { model: turbo, status, failure, onSelect: () => undefined })));
  const longError = "Couldn't resolve host name from https://a.example/turbo.bin; Couldn't resolve host name from https://<b>b</b>.example/turbo.bin";

  it("shows the short line on its card with the whole text behind the details, as text", async () => {
    await setLanguage("en");
    const html = card("downloadable", { error: longError, offline: true });
    expect(html).toContain("Whisper Turbo could not be downloaded: the computer seems to be offline");
    const details = html.slice(html.indexOf("<details"), html.indexOf("</details>"));
    expect(details).toContain("<summary>Details</summary>");
    expect(details).toContain("https://&lt;b&gt;b&lt;/b&gt;.example/turbo.bin");
    expect(details).not.toContain(" open");
    expect(html.split("https://a.example/turbo.bin").length - 1).toBe(1);
    expect(details).toContain("https://a.example/turbo.bin");
  });

  it("is not shown while the model downloads again", async () => {
    await setLanguage("en");
    expect(card("downloading", { error: longError, offline: false })).not.toContain("model-card-error");
    expect(card("downloadable")).not.toContain("model-card-error");
  });
});
