import { describe, expect, it } from "vitest";
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { installShell } from "./mock-shell";
import { readinessIssues, useHomeReadiness, type ReadinessInput } from "../src/app/readiness";

installShell("main");

const base: ReadinessInput = {
  modelsInitialized: true,
  models: [
    { id: "small", is_downloaded: true },
    { id: "large", is_downloaded: false },
  ],
  currentModel: "small",
  hotkeyBinding: "ctrl+space",
  permissionsChecked: true,
  checksMicrophone: false,
  hasMicrophone: true,
};

describe("readinessIssues", () => {
  it.each<[string, Partial<ReadinessInput>, string[]]>([
    ["everything set", {}, []],
    ["models not loaded yet", { modelsInitialized: false, currentModel: "" }, []],
    ["nothing downloaded", { models: [{ id: "large", is_downloaded: false }], currentModel: "" }, ["no_model"]],
    ["one downloaded, none selected", { currentModel: "" }, ["no_model"]],
    ["the selected model is no longer on disk", { currentModel: "large" }, ["no_model"]],
    ["no transcribe binding", { hotkeyBinding: null }, ["no_hotkey"]],
    ["a binding of only blanks", { hotkeyBinding: "   " }, ["no_hotkey"]],
    ["microphone refused where it is checked", { checksMicrophone: true, hasMicrophone: false }, ["microphone"]],
    ["microphone not checked yet", { checksMicrophone: true, hasMicrophone: false, permissionsChecked: false }, []],
    ["all at once, in order", { currentModel: "", hotkeyBinding: "", checksMicrophone: true, hasMicrophone: false }, ["no_model", "no_hotkey", "microphone"]],
  ])("%s", (_what, over, expected) => {
    expect(readinessIssues({ ...base, ...over })).toEqual(expected);
  });
});

it("useHomeReadiness outside its provider says where it belongs", () => {
  const Probe = () => {
    useHomeReadiness();
    return null;
  };
  expect(() => renderToString(createElement(Probe))).toThrow("useHomeReadiness must be used within HomeReadinessProvider");
});
