// The platform name the pages branch on: "windows", "macos", "linux" or "unknown".
import { platform } from "../bridge/core";

export type PlatformName = "windows" | "macos" | "linux" | "unknown";

export function platformName(): PlatformName {
  let raw = "";
  try {
    raw = platform();
  } catch {
    return "unknown";
  }
  if (raw === "windows" || raw === "win32") return "windows";
  if (raw === "macos" || raw === "darwin") return "macos";
  if (raw === "linux") return "linux";
  return "unknown";
}
