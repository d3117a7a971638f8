// A tooltip that opens 250 ms after the pointer arrives and closes 120 ms after it leaves.
import { useEffect, useRef, useState, type ReactNode } from "react";
import * as RadixTooltip from "@radix-ui/react-tooltip";

export const TOOLTIP_OPEN_DELAY_MS = 250;
export const TOOLTIP_CLOSE_DELAY_MS = 120;

export function TooltipProvider({ children }: { children: ReactNode }) {
  return <RadixTooltip.Provider delayDuration={TOOLTIP_OPEN_DELAY_MS}>{children}</RadixTooltip.Provider>;
}

interface Props {
  content: ReactNode;
  side?: "top" | "bottom";
  children: ReactNode;
}

export function Tooltip({ content, side = "top", children }: Props) {
  const [open, setOpen] = useState(false);
  const closing = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (closing.current) clearTimeout(closing.current);
  }, []);
  const change = (next: boolean) => {
    if (closing.current) clearTimeout(closing.current);
    closing.current = null;
    if (next) setOpen(true);
    else closing.current = setTimeout(() => setOpen(false), TOOLTIP_CLOSE_DELAY_MS);
  };
  return (
    <RadixTooltip.Root open={open} onOpenChange={change}>
      <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content side={side} sideOffset={6} collisionPadding={16} className="tooltip">
          {content}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}
