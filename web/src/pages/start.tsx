// Common start of both pages: platform attribute, drag region, then render.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { platform } from "../bridge/core";
import { installDragRegion } from "../bridge/window";

export function startPage(page: ReactNode) {
  try {
    document.documentElement.setAttribute("data-platform", platform());
  } catch (e) {
    console.warn("shell objects missing:", e);
  }
  installDragRegion();
  createRoot(document.getElementById("root")!).render(<StrictMode>{page}</StrictMode>);
}
