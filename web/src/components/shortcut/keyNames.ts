// The names the page gives keys while it records a shortcut itself, and the shortcut text ("ctrl+shift+space")
// built from them: the form `change_binding` receives and `current_binding` holds.
import type { PlatformName } from "../../lib/platform";

export interface KeyEventLike {
  code?: string;
  key?: string;
  keyCode?: number;
}

const NAMED_CODES: Record<string, string> = {
  CapsLock: "caps lock",
  Tab: "tab",
  Enter: "enter",
  Space: "space",
  Backspace: "backspace",
  Delete: "delete",
  Escape: "esc",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Home: "home",
  End: "end",
  PageUp: "page up",
  PageDown: "page down",
  Insert: "insert",
  PrintScreen: "print screen",
  ScrollLock: "scroll lock",
  Pause: "pause",
  ContextMenu: "menu",
  NumpadMultiply: "numpad *",
  NumpadAdd: "numpad +",
  NumpadSubtract: "numpad -",
  NumpadDecimal: "numpad .",
  NumpadDivide: "numpad /",
  NumLock: "num lock",
  Semicolon: ";",
  Equal: "=",
  Comma: ",",
  Minus: "-",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  BracketLeft: "[",
  Backslash: "\\",
  BracketRight: "]",
  Quote: "'",
};

const NAMED_VALUES: Record<string, string> = {
  Control: "ctrl",
  Shift: "shift",
  CapsLock: "caps lock",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Escape: "esc",
};

function fromCode(code: string, platform: PlatformName): string {
  const mac = platform === "macos";
  if (/^F\d+$/.test(code)) return code.toLowerCase();
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit\d$/.test(code)) return code.slice(5);
  if (/^Numpad\d$/.test(code)) return `numpad ${code.slice(6)}`;
  const side = code.replace(/(Left|Right)$/, "");
  if (side !== code || code === "OS" || code === "Meta") {
    if (side === "Shift") return "shift";
    if (side === "Control") return "ctrl";
    if (side === "Alt") return mac ? "option" : "alt";
    if (side === "Meta" || side === "OS") return mac ? "command" : "super";
  }
  return NAMED_CODES[code] ?? code.toLowerCase();
}

function fromValue(key: string, platform: PlatformName): string {
  if (key === "Alt") return platform === "macos" ? "option" : "alt";
  if (key === "Meta" || key === "OS") return platform === "macos" ? "command" : platform === "windows" ? "win" : "super";
  if (key.trim() === "") return "space";
  return NAMED_VALUES[key] ?? key.toLowerCase();
}

// The physical key code when the event has one, else its key value, else the legacy key number.
export function keyName(event: KeyEventLike, platform: PlatformName): string {
  if (event.code) return fromCode(event.code, platform);
  if (event.key) return fromValue(event.key, platform);
  return `unknown-${event.keyCode ?? 0}`;
}

const MODIFIERS = new Set(["ctrl", "control", "shift", "alt", "option", "meta", "command", "cmd", "super", "win", "windows"]);

export function isModifier(name: string): boolean {
  return MODIFIERS.has(name.toLowerCase());
}

// Modifiers first, each group in the order its keys were first pressed.
export function shortcutText(keys: readonly string[]): string {
  return [...keys.filter(isModifier), ...keys.filter((k) => !isModifier(k))].join("+");
}
