// A stored key binding ("ctrl+shift+space") as the user reads it ("Ctrl + Shift + Space").
export function formatShortcut(binding: string | undefined | null): string {
  if (!binding) return "";
  return binding
    .split("+")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => (part.length <= 1 ? part.toUpperCase() : part[0].toUpperCase() + part.slice(1)))
    .join(" + ");
}
