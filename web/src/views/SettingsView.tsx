// The settings tab's place: the interface language, a few rows built from the shared setting blocks and
// the way to the models and debug pages, until the full settings view lands.
import { useTranslation } from "react-i18next";
import { useShellNavigation } from "../app/navigation";
import { currentLanguage, LANGUAGES, setLanguage } from "../i18n";
import { useSettings } from "../stores/useSettings";
import { Button } from "../components/ui/Button";
import { DevicePicker } from "../components/settings/DevicePicker";
import { Dropdown } from "../components/settings/Dropdown";
import { SettingContainer } from "../components/settings/SettingContainer";
import { SettingsGroup } from "../components/settings/SettingsGroup";
import { SliderRow } from "../components/settings/Slider";
import { ToggleRow } from "../components/settings/ToggleSwitch";
import { StoreError } from "./StoreError";

export function LanguagePicker() {
  const { t } = useTranslation();
  const { settings, updateSetting, writeErrors } = useSettings();
  const selected = settings?.app_language ?? currentLanguage();
  return (
    <SettingContainer title={t("appLanguage.title")} description={t("appLanguage.description")} error={writeErrors.app_language}>
      <Dropdown
        label={t("appLanguage.title")}
        options={LANGUAGES.map((l) => ({ value: l.code, label: `${l.nativeName} (${l.name})` }))}
        selected={selected}
        onSelect={(code) => {
          void setLanguage(code);
          void updateSetting("app_language", code);
        }}
      />
    </SettingContainer>
  );
}

export function SettingsView() {
  const { t } = useTranslation();
  const nav = useShellNavigation();
  const { settings, error } = useSettings();
  return (
    <div className="view" data-view="settings">
      <StoreError error={error} />
      <SettingsGroup title={t("settings.general.shortcut.title")}>
        <ToggleRow settingKey="push_to_talk" title={t("settings.general.pushToTalk.label")} description={t("settings.general.pushToTalk.description")} />
        <LanguagePicker />
      </SettingsGroup>
      <SettingsGroup title={t("settings.sound.title")} description={t("settings.sound.description")}>
        <DevicePicker
          settingKey="selected_microphone"
          devices="input"
          title={t("settings.sound.microphone.title")}
          description={t("settings.sound.microphone.description")}
          loadingText={t("settings.sound.microphone.loading")}
          placeholder={t("settings.sound.microphone.placeholder")}
        />
        <ToggleRow settingKey="audio_feedback" title={t("settings.sound.audioFeedback.label")} description={t("settings.sound.audioFeedback.description")} />
        <SliderRow settingKey="audio_feedback_volume" title={t("settings.sound.volume.title")} description={t("settings.sound.volume.description")} min={0} max={1} />
      </SettingsGroup>
      <SettingsGroup
        title={t("settings.models.title")}
        description={t("settings.models.description")}
        action={
          <Button variant="secondary" size="sm" data-testid="open-models" onClick={() => nav.openSubView("models")}>
            {t("section.models.title")}
          </Button>
        }
      >
        {settings?.debug_mode && (
          <SettingContainer title={t("section.debug.title")} description={t("section.debug.subtitle")}>
            <Button variant="ghost" size="sm" data-testid="open-debug" onClick={() => nav.openSubView("debug")}>
              {t("sidebar.debug")}
            </Button>
          </SettingContainer>
        )}
      </SettingsGroup>
    </div>
  );
}
