import { describe, expect, it } from "vitest";
import { keyName, shortcutText } from "../src/components/shortcut/keyNames";

describe("key names while the page records a shortcut", () => {
  it.each([
    [{ code: "F11", key: "F11" }, "linux", "f11"],
    [{ code: "KeyQ", key: "й" }, "linux", "q"],
    [{ code: "Digit7", key: "&" }, "linux", "7"],
    [{ code: "Numpad3", key: "PageDown" }, "linux", "numpad 3"],
    [{ code: "ControlRight", key: "Control" }, "linux", "ctrl"],
    [{ code: "ShiftLeft", key: "Shift" }, "windows", "shift"],
    [{ code: "AltRight", key: "AltGraph" }, "linux", "alt"],
    [{ code: "AltLeft", key: "Alt" }, "macos", "option"],
    [{ code: "MetaLeft", key: "Meta" }, "linux", "super"],
    [{ code: "OSRight", key: "OS" }, "windows", "super"],
    [{ code: "MetaRight", key: "Meta" }, "macos", "command"],
    [{ code: "ArrowLeft", key: "ArrowLeft" }, "linux", "left"],
    [{ code: "BracketLeft", key: "[" }, "linux", "["],
    [{ code: "Backslash", key: "\\" }, "linux", "\\"],
    [{ code: "PageUp", key: "PageUp" }, "linux", "page up"],
    [{ code: "Escape", key: "Escape" }, "linux", "esc"],
    [{ code: "NumpadAdd", key: "+" }, "linux", "numpad +"],
    [{ code: "ContextMenu", key: "ContextMenu" }, "linux", "menu"],
    [{ code: "IntlBackslash", key: "<" }, "linux", "intlbackslash"],
    // Without a physical code the key value names the key.
    [{ code: "", key: "Meta" }, "windows", "win"],
    [{ code: "", key: "Meta" }, "linux", "super"],
    [{ code: "", key: "Alt" }, "macos", "option"],
    [{ code: "", key: " " }, "linux", "space"],
    [{ code: "", key: "ArrowUp" }, "linux", "up"],
    [{ code: "", key: "Ä" }, "linux", "ä"],
    [{ code: "", key: "", keyCode: 229 }, "linux", "unknown-229"],
    [{}, "linux", "unknown-0"],
  ] as const)("%j on %s is %s", (event, platform, name) => expect(keyName(event, platform)).toBe(name));
});

describe("the recorded keys as shortcut text", () => {
  it.each([
    [["ctrl", "shift", "space"], "ctrl+shift+space"],
    [["shift", "ctrl", "space"], "shift+ctrl+space"],
    [["space", "ctrl"], "ctrl+space"],
    [["a", "Command", "b", "option"], "Command+option+a+b"],
    [["ctrl"], "ctrl"],
    [["f5"], "f5"],
  ])("%j gives %s", (keys, text) => expect(shortcutText(keys)).toBe(text));
});
