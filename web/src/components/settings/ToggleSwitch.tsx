// A switch bound to a boolean setting; while the setting is being written it shows a spinner and
// ignores input.
import * as Switch from "@radix-ui/react-switch";
import { Loader2 } from "lucide-react";
import { useSettings } from "../../stores/useSettings";
import type { SettingKey } from "../../stores/settingsStore";
import { SettingContainer, type SettingRowProps } from "./SettingContainer";

interface SwitchProps {
  checked: boolean;
  onChange(next: boolean): void;
  busy?: boolean;
  disabled?: boolean;
  label?: string;
}

export function SwitchControl({ checked, onChange, busy = false, disabled = false, label }: SwitchProps) {
  return (
    <span className="switch-wrap">
      <Switch.Root
        className="switch"
        checked={checked}
        disabled={disabled || busy}
        aria-busy={busy}
        aria-label={label}
        onCheckedChange={onChange}
      >
        <Switch.Thumb className="switch-thumb" />
      </Switch.Root>
      {busy && <Loader2 className="switch-spinner spin" size={12} aria-hidden />}
    </span>
  );
}

type RowProps = Omit<SettingRowProps, "children" | "title"> & { settingKey: SettingKey; title: string };

export function ToggleRow({ settingKey, title, disabled, ...row }: RowProps) {
  const { settings, isUpdating, updateSetting, writeErrors } = useSettings();
  const checked = Boolean(settings?.[settingKey]);
  return (
    <SettingContainer title={title} disabled={disabled} error={writeErrors[settingKey]} {...row}>
      <SwitchControl
        checked={checked}
        busy={isUpdating(settingKey)}
        disabled={disabled || !settings}
        label={title}
        onChange={(next) => void updateSetting(settingKey, next as never)}
      />
    </SettingContainer>
  );
}
