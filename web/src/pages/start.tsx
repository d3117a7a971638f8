// Common start of both pages: the platform attribute, the drag region and the render.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { applyDocumentLanguage, currentLanguage } from "../i18n";
import { platformName } from "../lib/platform";
import { installDragRegion } from "../bridge/window";

export function markPlatform(): void {
  document.documentElement.setAttribute("data-platform", platformName());
  applyDocumentLanguage(currentLanguage());
}

export function mountPage(page: ReactNode): void {
  installDragRegion();
  createRoot(document.getElementById("root")!).render(<StrictMode>{page}</StrictMode>);
}
