// A stacked drop-down row bound to one setting; disabled while that setting is being written.
import type { DropdownOption } from "../../components/settings/Dropdown";
import { Dropdown } from "../../components/settings/Dropdown";
import { SettingContainer } from "../../components/settings/SettingContainer";
import type { SettingKey } from "../../stores/settingsStore";
import { useSettings } from "../../stores/useSettings";

interface Props {
  settingKey: SettingKey;
  title: string;
  description: string;
  options: DropdownOption[];
  fallback: string;
  placeholder?: string;
}

export function SelectRow({ settingKey, title, description, options, fallback, placeholder }: Props) {
  const s = useSettings();
  const value = s.settings?.[settingKey];
  return (
    <SettingContainer title={title} description={description} layout="stacked" error={s.writeErrors[settingKey]}>
      <Dropdown
        label={title}
        options={options}
        selected={typeof value === "string" ? value : fallback}
        placeholder={placeholder}
        disabled={s.isUpdating(settingKey)}
        onSelect={(v) => void s.updateSetting(settingKey, v as never)}
      />
    </SettingContainer>
  );
}
