// A picker for long lists: the trigger opens a panel whose search field takes the focus and narrows the
// list to the labels that contain its text; Enter takes the first match. Closing clears the search.
import { useRef, useState, type ReactNode } from "react";
import * as Popover from "@radix-ui/react-popover";
import { Search } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Tooltip } from "../ui/Tooltip";
import { DropdownItem, type DropdownOption } from "./Dropdown";

// The options whose label contains `search`, letter case ignored, in their own order.
export function matchOptions<T extends DropdownOption>(options: readonly T[], search: string): T[] {
  const needle = search.trim().toLocaleLowerCase();
  return needle ? options.filter((o) => o.label.toLocaleLowerCase().includes(needle)) : [...options];
}

interface Props {
  // The trigger's look; it gets `open` so a chevron can turn.
  trigger(open: boolean): ReactNode;
  triggerClassName: string;
  label: string;
  options: readonly DropdownOption[];
  // An entry above the matches that the search never hides (the filter's "all languages").
  pinned?: DropdownOption;
  selected: string | null;
  onSelect(value: string): void;
  disabled?: boolean;
  align?: "start" | "end";
  panelClassName?: string;
}

export function SearchablePicker({ trigger, triggerClassName, label, options, pinned, selected, onSelect, disabled = false, align = "start", panelClassName = "" }: Props) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const matches = matchOptions(options, search);
  const change = (next: boolean) => {
    setOpen(next);
    if (!next) setSearch("");
  };
  const choose = (value: string) => {
    onSelect(value);
    change(false);
  };
  const option = (o: DropdownOption) => <DropdownItem key={o.value} option={o} selected={o.value === selected} onChoose={() => choose(o.value)} />;
  return (
    <Popover.Root open={open} onOpenChange={change}>
      <Tooltip content={label} suppressed={open}>
        <Popover.Trigger asChild disabled={disabled}>
          <button type="button" className={triggerClassName} aria-label={label} disabled={disabled} data-open={open}>
            {trigger(open)}
          </button>
        </Popover.Trigger>
      </Tooltip>
      <Popover.Portal>
        <Popover.Content
          className={`dropdown-list search-picker ${panelClassName}`}
          side="bottom"
          align={align}
          sideOffset={6}
          collisionPadding={16}
          // Escape closes the panel only, not the sub-view behind it as well.
          onEscapeKeyDown={(e) => e.stopPropagation()}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            field.current?.focus({ preventScroll: true });
          }}
        >
          <label className="search-picker-field">
            <Search size={14} aria-hidden />
            <input
              ref={field}
              type="text"
              value={search}
              placeholder={t("settings.general.language.searchPlaceholder")}
              aria-label={t("settings.general.language.searchPlaceholder")}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && matches.length > 0) {
                  e.preventDefault();
                  choose(matches[0].value);
                }
              }}
            />
          </label>
          <ul role="listbox" aria-label={label} className="search-picker-list">
            {pinned && option(pinned)}
            {matches.map(option)}
            {matches.length === 0 && (
              <li className="dropdown-empty" data-testid="search-no-results">
                {t("settings.general.language.noResults")}
              </li>
            )}
          </ul>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
