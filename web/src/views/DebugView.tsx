// The debug sub-view: diagnostics and fine-tuning, reachable only while debug mode is on.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Play } from "lucide-react";
import { commands } from "../bindings";
import { useSettings } from "../stores/useSettings";
import { DevicePicker } from "../components/settings/DevicePicker";
import { Dropdown } from "../components/settings/Dropdown";
import { Tooltip } from "../components/ui/Tooltip";
import { SettingContainer } from "../components/settings/SettingContainer";
import { SettingsGroup } from "../components/settings/SettingsGroup";
import { SliderRow } from "../components/settings/Slider";
import { ToggleRow } from "../components/settings/ToggleSwitch";
import { settingsStore } from "../stores/settingsStore";

const LOG_LEVELS = ["error", "warn", "info", "debug", "trace"];

export function DebugView() {
  const { t } = useTranslation();
  const s = useSettings();
  const custom = settingsStore.getState().customSounds;
  const [laptop, setLaptop] = useState(false);
  useEffect(() => {
    let alive = true;
    commands
      .isLaptop()
      .then((res) => alive && setLaptop(res.status === "ok" && res.data === true))
      .catch((e) => console.error("Failed to check if device is laptop:", e));
    return () => {
      alive = false;
    };
  }, []);
  const logLevel = s.settings?.log_level ?? "debug";
  const themes = ["marimba", "pop", ...(custom.start && custom.stop ? ["custom"] : [])];
  const preview = async () => {
    // The store logs a failed sound with its kind; the stop sound still follows a failed start.
    await settingsStore.getState().playTestSound("start");
    await settingsStore.getState().playTestSound("stop");
  };
  return (
    <div className="view" data-view="debug">
      <SettingsGroup title={t("settings.debug.title")}>
        <SettingContainer title={t("settings.debug.logLevel.title")} description={t("settings.debug.logLevel.description")} descriptionMode="tooltip">
          <Dropdown
            label={t("settings.debug.logLevel.title")}
            options={LOG_LEVELS.map((value) => ({ value, label: t(`settings.debug.logLevel.levels.${value}`) }))}
            selected={logLevel}
            disabled={!s.settings || s.isUpdating("log_level")}
            onSelect={(v) => v !== logLevel && void s.updateSetting("log_level", v as never)}
          />
        </SettingContainer>
        <ToggleRow settingKey="update_checks_enabled" title={t("settings.debug.updateChecks.label")} description={t("settings.debug.updateChecks.description")} descriptionMode="tooltip" />
        <SettingContainer title={t("settings.debug.soundTheme.label")} description={t("settings.debug.soundTheme.description")}>
          <div className="control-with-reset">
            <Dropdown
              label={t("settings.debug.soundTheme.label")}
              options={themes.map((value) => ({ value, label: t(`settings.debug.soundTheme.themes.${value}`) }))}
              selected={s.settings?.sound_theme ?? "marimba"}
              disabled={s.isUpdating("sound_theme")}
              onSelect={(v) => void s.updateSetting("sound_theme", v as never)}
            />
            <Tooltip content={t("settings.debug.soundTheme.preview")}>
              <button type="button" className="icon-btn" aria-label={t("settings.debug.soundTheme.preview")} onClick={() => void preview()}>
                <Play size={14} aria-hidden />
              </button>
            </Tooltip>
          </div>
        </SettingContainer>
        <SliderRow settingKey="word_correction_threshold" title={t("settings.debug.wordCorrectionThreshold.title")} description={t("settings.debug.wordCorrectionThreshold.description")} descriptionMode="tooltip" min={0} max={1} />
        <SliderRow settingKey="paste_delay_ms" title={t("settings.debug.pasteDelay.title")} description={t("settings.debug.pasteDelay.description")} descriptionMode="tooltip" min={10} max={200} step={10} format={(v) => t("settings.debug.milliseconds", { value: v })} />
        <SliderRow settingKey="extra_recording_buffer_ms" title={t("settings.debug.recordingBuffer.title")} description={t("settings.debug.recordingBuffer.description")} descriptionMode="tooltip" min={0} max={1500} step={50} format={(v) => t("settings.debug.milliseconds", { value: v })} />
        <ToggleRow settingKey="always_on_microphone" title={t("settings.debug.alwaysOnMicrophone.label")} description={t("settings.debug.alwaysOnMicrophone.description")} descriptionMode="tooltip" />
        {laptop && (
          <DevicePicker
            settingKey="clamshell_microphone"
            devices="input"
            descriptionMode="tooltip"
            title={t("settings.debug.clamshellMicrophone.title")}
            description={t("settings.debug.clamshellMicrophone.description")}
            loadingText={t("common.loading")}
            placeholder={t("settings.sound.microphone.placeholder")}
          />
        )}
      </SettingsGroup>
    </div>
  );
}
