// A device setting (microphone, output device, lid-closed microphone): the store's device list in a
// drop-down with a reset button. "Default" (or a stored null, empty or "default") is the default entry.
import { useTranslation } from "react-i18next";
import type { AudioDevice } from "../../bindings";
import { useSettings } from "../../stores/useSettings";
import type { SettingKey } from "../../stores/settingsStore";
import { Dropdown, type DropdownOption } from "./Dropdown";
import { ResetButton } from "./ResetButton";
import { SettingContainer, type SettingRowProps } from "./SettingContainer";

export function deviceOptions(devices: AudioDevice[], defaultLabel: string): DropdownOption[] {
  return devices.map((d) =>
    d.name === "Default" || d.name === "default" ? { value: "Default", label: defaultLabel } : { value: d.name, label: d.name },
  );
}

export function selectedDevice(value: unknown): string {
  return value === null || value === undefined || value === "" || value === "default" ? "Default" : String(value);
}

type Props = Omit<SettingRowProps, "children" | "title"> & {
  settingKey: Extract<SettingKey, "selected_microphone" | "selected_output_device" | "clamshell_microphone">;
  title: string;
  devices: "input" | "output";
  loadingText: string;
  placeholder: string;
};

export function DevicePicker({ settingKey, title, devices, loadingText, placeholder, ...row }: Props) {
  const { t } = useTranslation();
  const s = useSettings();
  const list = devices === "input" ? s.audioDevices : s.outputDevices;
  const refresh = devices === "input" ? s.refreshAudioDevices : s.refreshOutputDevices;
  const waiting = s.isLoading || list.length === 0;
  const disabled = s.isUpdating(settingKey) || waiting;
  return (
    <SettingContainer title={title} error={s.writeErrors[settingKey]} {...row}>
      <div className="control-with-reset">
        <Dropdown
          options={deviceOptions(list, t("common.default"))}
          selected={selectedDevice(s.settings?.[settingKey])}
          placeholder={waiting ? loadingText : placeholder}
          disabled={disabled}
          title={title}
          label={title}
          onRefresh={() => void refresh()}
          onSelect={(value) => void s.updateSetting(settingKey, value)}
        />
        <ResetButton onClick={() => void s.resetSetting(settingKey)} disabled={disabled} />
      </div>
    </SettingContainer>
  );
}
