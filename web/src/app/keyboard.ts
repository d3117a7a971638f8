// The shell's two shortcuts: Escape closes the open sub-view (else the file detail page) unless the focus
// is in a text field; Ctrl+Shift+D (or Meta+Shift+D) flips the debug setting.
export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

export function isDebugToggle(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey">): boolean {
  return (e.ctrlKey || e.metaKey) && e.shiftKey && e.key.toLowerCase() === "d";
}
