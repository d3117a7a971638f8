import { beforeEach, describe, expect, it, vi } from "vitest";
import { answerFrom, callsOf, installShell, type Answer } from "./mock-shell";
import { setLanguage } from "../src/i18n";
import { writeCombination } from "../src/components/shortcut/bindingWrites";
import { settingsStore } from "../src/stores/settingsStore";
import { toastStore } from "../src/stores/toastStore";
import type { AppSettings } from "../src/bindings";

const shell = installShell("main");

const binding = (id: string, current: string) => ({ id, name: id, description: "", default_binding: current, current_binding: current });
const answer = (success: boolean, error: string | null = null): Answer => ({ ok: true, value: { success, binding: null, error } });

beforeEach(async () => {
  shell.calls.length = 0;
  toastStore.setState({ toasts: [] });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  await setLanguage("en");
  settingsStore.setState({
    settings: { bindings: { transcribe: binding("transcribe", "ctrl+space"), cancel: binding("cancel", "escape") } } as unknown as AppSettings,
  });
});

describe("a captured combination the backend refuses because another binding holds it", () => {
  it("shows the reason and writes the previous binding back", async () => {
    const refusal = "The shortcut 'esc' is already used by 'Cancel'";
    const answers = [answer(false, refusal), answer(true)];
    shell.respond = answerFrom({ change_binding: () => answers.shift()! });
    await writeCombination("transcribe", "esc", "ctrl+space");
    expect(callsOf(shell, "change_binding").map((c) => c.args)).toEqual([
      { id: "transcribe", binding: "esc" },
      { id: "transcribe", binding: "ctrl+space" },
    ]);
    expect(settingsStore.getState().settings?.bindings?.transcribe?.current_binding).toBe("ctrl+space");
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual([`Failed to set shortcut: ${refusal}`]);
  });
});
