// Keeps the page's theme and the main window's native frame in step: the pages always show the light
// palette and ask the backend to colour the frame to match; the caller does not wait.
import { commands, type WindowChromeSurface } from "../bindings";

export function syncWindowChrome(surface: WindowChromeSurface = "standard"): void {
  if (typeof document !== "undefined") document.documentElement.setAttribute("data-theme", "light");
  // An error answer (no main window yet, or not in this build) changes nothing the page shows.
  commands.syncWindowChromeCommand(surface).catch((e: unknown) => console.warn("Failed to sync window chrome:", e));
}
