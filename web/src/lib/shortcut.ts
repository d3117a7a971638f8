// A stored key binding ("ctrl+shift+space", "ctrl_left+f5") as the user reads it ("Ctrl + Shift + Space",
// "Left Ctrl + F5").
function renderPart(part: string): string {
  if (part.endsWith("_left")) return `Left ${renderPart(part.slice(0, -5))}`;
  if (part.endsWith("_right")) return `Right ${renderPart(part.slice(0, -6))}`;
  if (part === "fn") return part;
  if (part.length === 1 || /^f\d+$/i.test(part)) return part.toUpperCase();
  return part.replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

export function formatShortcut(binding: string | undefined | null): string {
  if (!binding) return "";
  return binding
    .split("+")
    .map((part) => part.trim())
    .map(renderPart)
    .join(" + ");
}
