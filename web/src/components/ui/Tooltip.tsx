// A tooltip that opens 250 ms after the pointer arrives and closes 120 ms after it leaves. It is drawn by the
// page, not by the system, so it stays inside the window: it sits beside its control (above or below,
// flipping to the side with room and shifting along it), never on the control itself, and takes no pointer
// input, so a click always reaches what lies under it. A tooltip's control may hold another control with its
// own tooltip: the pointer over the inner one opens only the inner one.
import { useEffect, useRef, useState, type ReactNode } from "react";
import * as RadixTooltip from "@radix-ui/react-tooltip";

export const TOOLTIP_OPEN_DELAY_MS = 250;
export const TOOLTIP_CLOSE_DELAY_MS = 120;
// Room kept between a tooltip and the window's edges.
export const TOOLTIP_EDGE_PX = 8;

export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <RadixTooltip.Provider delayDuration={TOOLTIP_OPEN_DELAY_MS} disableHoverableContent>
      {children}
    </RadixTooltip.Provider>
  );
}

interface Props {
  content: ReactNode;
  side?: "top" | "bottom";
  // Kept closed, e.g. while the control's own list is open below or above it.
  suppressed?: boolean;
  children: ReactNode;
}

export function Tooltip({ content, side = "top", suppressed = false, children }: Props) {
  const [open, setOpen] = useState(false);
  const closing = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (closing.current) clearTimeout(closing.current);
    },
    [],
  );
  const change = (next: boolean) => {
    if (closing.current) clearTimeout(closing.current);
    closing.current = null;
    if (next) setOpen(true);
    else closing.current = setTimeout(() => setOpen(false), TOOLTIP_CLOSE_DELAY_MS);
  };
  return (
    <RadixTooltip.Root open={open && !suppressed && !!content} onOpenChange={change}>
      <RadixTooltip.Trigger
        asChild
        data-tooltip-trigger={content && !suppressed ? "" : undefined}
        // Only one tooltip shows at a time, and each one that opens closes the others: were the outer one to
        // open as well, even while kept closed, it could close the inner one after that one has appeared.
        onPointerMove={(e) => {
          const owner = (e.target as Element).closest("[data-tooltip-trigger]");
          if (owner && owner !== e.currentTarget) e.preventDefault();
        }}
        // Focus opens it only when the focus is shown: not when a closing list hands the focus back after a click.
        onFocus={(e) => {
          if (!e.currentTarget.matches(":focus-visible")) e.preventDefault();
        }}
      >
        {children}
      </RadixTooltip.Trigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content side={side} sideOffset={6} collisionPadding={TOOLTIP_EDGE_PX} sticky="always" className="tooltip">
          {content}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}
