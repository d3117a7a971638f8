import { useTranslation } from "react-i18next";
import { SettingsGroup } from "../components/settings/SettingsGroup";
import { ToggleRow } from "../components/settings/ToggleSwitch";

export function DebugView() {
  const { t } = useTranslation();
  return (
    <div className="view" data-view="debug">
      <SettingsGroup title={t("settings.debug.title")}>
        <ToggleRow settingKey="update_checks_enabled" title={t("settings.debug.updateChecks.label")} description={t("settings.debug.updateChecks.description")} />
        <ToggleRow settingKey="mute_while_recording" title={t("settings.debug.muteWhileRecording.label")} description={t("settings.debug.muteWhileRecording.description")} />
      </SettingsGroup>
    </div>
  );
}
