// A drop-down select: a trigger with the chosen option's label and a list that opens below it.
import { useState } from "react";
import * as Popover from "@radix-ui/react-popover";
import { Check, ChevronDown } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Tooltip } from "../ui/Tooltip";

export interface DropdownOption {
  value: string;
  label: string;
}

interface Props {
  options: DropdownOption[];
  selected: string | null;
  onSelect(value: string): void;
  placeholder?: string;
  disabled?: boolean;
  title?: string;
  onRefresh?: () => void;
  label?: string;
}

export function Dropdown({ options, selected, onSelect, placeholder, disabled = false, title, onRefresh, label }: Props) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const chosen = options.find((o) => o.value === selected);
  const tooltip = title ?? chosen?.label ?? selected ?? undefined;
  return (
    <Popover.Root
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (next) onRefresh?.();
      }}
    >
      <Tooltip content={tooltip} suppressed={open}>
        <Popover.Trigger asChild disabled={disabled}>
          <button type="button" className="dropdown-trigger" aria-label={label} disabled={disabled}>
            <span className="dropdown-value">{chosen ? chosen.label : (placeholder ?? t("common.selectOption"))}</span>
            <ChevronDown size={14} aria-hidden />
          </button>
        </Popover.Trigger>
      </Tooltip>
      <Popover.Portal>
        <Popover.Content
          className="dropdown-list"
          side="bottom"
          align="start"
          sideOffset={6}
          collisionPadding={16}
          // Escape closes the list only, not the sub-view behind it as well.
          onEscapeKeyDown={(e) => e.stopPropagation()}
        >
          <ul role="listbox">
            {options.length === 0 && <li className="dropdown-empty">{t("common.noOptionsFound")}</li>}
            {options.map((o) => (
              <DropdownItem
                key={o.value}
                option={o}
                selected={o.value === selected}
                onChoose={() => {
                  onSelect(o.value);
                  setOpen(false);
                }}
              />
            ))}
          </ul>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

// One choice of a list: a click, Enter or Space takes it; the chosen one carries a check mark.
export function DropdownItem({ option, selected, onChoose }: { option: DropdownOption; selected: boolean; onChoose(): void }) {
  return (
    <li
      role="option"
      aria-selected={selected}
      tabIndex={0}
      className="dropdown-option"
      onClick={onChoose}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onChoose();
        }
      }}
    >
      <span>{option.label}</span>
      {selected && <Check size={14} aria-hidden />}
    </li>
  );
}
