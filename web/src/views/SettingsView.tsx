// The settings tab: one column of cards, each row reading and writing the settings store; the model
// manager and (in debug mode) the debug page open from here.
import { useTranslation } from "react-i18next";
import { ChevronRight, Download, FlaskConical } from "lucide-react";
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
import { AdvancedCard } from "./settings/AdvancedCard";
import { CloudCard } from "./settings/CloudCard";
import { ModelSelector, ModelSettingsCard } from "./settings/ModelRows";
import { ShortcutInput } from "../components/shortcut/ShortcutInput";
import { platformName } from "../lib/platform";
import { StoreError } from "./StoreError";

export function LanguagePicker() {
  const { t } = useTranslation();
  const { settings, updateSetting, writeErrors } = useSettings();
  const selected = settings?.app_language ?? currentLanguage();
  return (
    <SettingContainer title={t("appLanguage.title")} description={t("appLanguage.description")} error={writeErrors.app_language} layout="stacked">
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
  const openModels = () => nav.openSubView("models");
  return (
    <div className="view settings-view" data-view="settings">
      <StoreError error={error} />
      <SettingsGroup
        title={t("recognitionTab.modelMicTitle")}
        description={t("recognitionTab.modelMicDescription")}
        action={
          <Button variant="secondary" size="sm" data-testid="open-models" onClick={openModels}>
            <Download size={14} aria-hidden />
            {t("home.setup.manageModels")}
          </Button>
        }
      >
        <ModelSelector onManage={openModels} />
        <DevicePicker
          settingKey="selected_microphone"
          devices="input"
          layout="stacked"
          title={t("settings.sound.microphone.title")}
          description={t("settings.sound.microphone.description")}
          loadingText={t("settings.sound.microphone.loading")}
          placeholder={t("settings.sound.microphone.placeholder")}
        />
      </SettingsGroup>
      <ModelSettingsCard />
      <SettingsGroup title={t("recognitionTab.modeTitle")} description={t("recognitionTab.modeDescription")}>
        <ToggleRow settingKey="push_to_talk" title={t("settings.general.pushToTalk.label")} description={t("settings.general.pushToTalk.description")} />
        {/* In push to talk, releasing the shortcut already ends a recording; Linux offers no cancel shortcut. */}
        {platformName() !== "linux" && !settings?.push_to_talk && <ShortcutInput bindingId="cancel" />}
      </SettingsGroup>
      <SettingsGroup title={t("settings.sound.title")} description={t("settings.sound.description")}>
        <ToggleRow settingKey="mute_while_recording" title={t("settings.debug.muteWhileRecording.label")} description={t("settings.debug.muteWhileRecording.description")} />
        <ToggleRow settingKey="audio_feedback" title={t("settings.sound.audioFeedback.label")} description={t("settings.sound.audioFeedback.description")} />
        {settings?.audio_feedback && (
          <>
            <DevicePicker
              settingKey="selected_output_device"
              devices="output"
              layout="stacked"
              title={t("settings.sound.outputDevice.title")}
              description={t("settings.sound.outputDevice.description")}
              loadingText={t("settings.sound.outputDevice.loading")}
              placeholder={t("settings.sound.outputDevice.placeholder")}
            />
            <SliderRow
              settingKey="audio_feedback_volume"
              layout="stacked"
              title={t("settings.sound.volume.title")}
              description={t("settings.sound.volume.description")}
              min={0}
              max={1}
              format={(v) => `${Math.round(v * 100)}%`}
            />
          </>
        )}
      </SettingsGroup>
      <SettingsGroup title={t("settings.app.title")} description={t("settings.app.description")}>
        <LanguagePicker />
        <ToggleRow settingKey="autostart_enabled" title={t("settings.advanced.autostart.label")} description={t("settings.advanced.autostart.description")} />
      </SettingsGroup>
      <CloudCard />
      <AdvancedCard />
      {settings?.debug_mode && (
        <SettingsGroup>
          <button type="button" className="link-row" data-testid="open-debug" onClick={() => nav.openSubView("debug")}>
            <FlaskConical size={16} aria-hidden />
            <span>{t("sidebar.debug")}</span>
            <ChevronRight size={16} aria-hidden />
          </button>
        </SettingsGroup>
      )}
    </div>
  );
}
