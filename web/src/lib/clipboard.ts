// Copying text for the user: the shell's clipboard first, the web view's own clipboard as the fallback.
import { invoke } from "../bridge/core";

export async function copyText(text: string): Promise<boolean> {
  if (!text) return false;
  try {
    await invoke("shellkit:clipboard.write_text", { text });
    return true;
  } catch (shellError) {
    try {
      if (!navigator.clipboard) throw shellError;
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) {
      console.error("Failed to copy text:", e);
      return false;
    }
  }
}
