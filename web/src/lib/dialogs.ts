// The shell's native dialogs: a Yes/No question and the file picker.
import { invoke } from "../bridge/core";

export async function confirmYesNo(title: string, message: string): Promise<boolean> {
  const answer = await invoke<string>("shellkit:dialog.message", { message, title, kind: "warning", buttons: "YesNo" });
  return answer === "Yes";
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

// The chosen paths, or an empty list when the picker was dismissed.
export async function pickFiles(title: string, filters: FileFilter[]): Promise<string[]> {
  const chosen = await invoke<string[] | string | null>("shellkit:dialog.open", { title, multiple: true, filters });
  if (!chosen) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}
