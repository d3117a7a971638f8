// The current window's handle: focus and drag-and-drop subscriptions that hear only this window,
// window dragging from the drag region, and the shell's hide operation.
import { invoke, listen, windowLabel, type EventCallback, type UnlistenFn } from "./core";

export interface DragDropPayload {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

interface RawDragPayload {
  paths?: string[];
  position?: { x: number; y: number };
}

export class WindowHandle {
  constructor(readonly label: string) {}

  private own() {
    return { kind: "Window" as const, label: this.label };
  }

  async onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn> {
    const target = this.own();
    const unFocus = await listen("shellkit://focus", (e) => handler({ ...e, payload: true }), target);
    const unBlur = await listen("shellkit://blur", (e) => handler({ ...e, payload: false }), target);
    return async () => {
      await Promise.all([unFocus(), unBlur()]);
    };
  }

  async onDragDropEvent(handler: EventCallback<DragDropPayload>): Promise<UnlistenFn> {
    const target = this.own();
    const forward = (type: DragDropPayload["type"]) => (e: { event: string; id: number; payload: RawDragPayload }) => {
      const raw = e.payload ?? {};
      const payload: DragDropPayload = { type };
      if (type === "enter" || type === "drop") payload.paths = raw.paths ?? [];
      if (type !== "leave") payload.position = raw.position;
      handler({ ...e, payload });
    };
    const ends = [
      await listen<RawDragPayload>("shellkit://drag-enter", forward("enter"), target),
      await listen<RawDragPayload>("shellkit://drag-over", forward("over"), target),
      await listen<RawDragPayload>("shellkit://drag-drop", forward("drop"), target),
      await listen<RawDragPayload>("shellkit://drag-leave", forward("leave"), target),
    ];
    return async () => {
      await Promise.all(ends.map((end) => end()));
    };
  }

  startDragging(): Promise<void> {
    return invoke("shellkit:window.start_dragging", { label: this.label });
  }

  toggleMaximize(): Promise<void> {
    return invoke("shellkit:window.toggle_maximize", { label: this.label });
  }

  hide(): Promise<void> {
    return invoke("shellkit:window.hide", { label: this.label });
  }
}

export function currentWindow(): WindowHandle {
  return new WindowHandle(windowLabel());
}

const INTERACTIVE = "a, button, input, select, textarea, label, summary, [contenteditable], [tabindex], " +
  "[role=button], [role=link], [role=checkbox], [role=switch], [role=tab], [role=menuitem], [role=option]";

// Whether a press on `el` belongs to the drag region: the nearest marked element decides, and an
// interactive element never drags unless it carries the attribute itself.
export function isDragRegionTarget(el: Element | null): boolean {
  if (!el) return false;
  const own = el.getAttribute("data-shellkit-drag-region");
  if (own !== null) return own === "" || own === "true" || own === "deep";
  if (el.matches(INTERACTIVE)) return false;
  for (let up = el.parentElement; up; up = up.parentElement) {
    const value = up.getAttribute("data-shellkit-drag-region");
    if (value === "deep") return true;
    if (value === "false") return false;
    if (value !== null) return false;
    if (up.matches(INTERACTIVE)) return false;
  }
  return false;
}

export function installDragRegion(doc: Document = document, handle: () => WindowHandle = currentWindow): void {
  doc.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !isDragRegionTarget(e.target as Element)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const win = handle();
    void (e.detail === 2 ? win.toggleMaximize() : win.startDragging()).catch((err) =>
      console.warn("window drag failed:", err),
    );
  });
}
