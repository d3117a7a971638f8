// The collapsible advanced options: start-up, overlay, model unloading, recording retention and the
// processors the engines run on. Closed each time the page is shown; built even while closed.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown } from "lucide-react";
import { commands, type AvailableAccelerators, type ModelUnloadTimeout } from "../../bindings";
import { settingsStore } from "../../stores/settingsStore";
import { useSettings } from "../../stores/useSettings";
import { Dropdown } from "../../components/settings/Dropdown";
import { SettingContainer } from "../../components/settings/SettingContainer";
import { ToggleRow } from "../../components/settings/ToggleSwitch";
import { SelectRow } from "./SelectRow";
import { ortChoice, ortOptions, ortPair, whisperChoice, whisperOptions, whisperPair } from "./accelerators";

const UNLOAD: ModelUnloadTimeout[] = ["never", "immediately", "min2", "min5", "min10", "min15", "hour1"];
const RETENTION = ["never", "days3", "weeks2", "months3"] as const;

export function AdvancedCard() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <section className={`settings-group advanced-card${open ? " advanced-open" : ""}`}>
      <button type="button" className="advanced-header" aria-expanded={open} data-testid="advanced-toggle" onClick={() => setOpen(!open)}>
        <span>
          <span className="settings-group-title">{t("settings.advanced.collapsibleTitle")}</span>
          <span className="settings-group-description">{t("settings.advanced.collapsibleDescription")}</span>
        </span>
        <ChevronDown className="advanced-chevron" size={16} aria-hidden />
      </button>
      <div className="advanced-panel" aria-hidden={!open}>
        <div className="advanced-panel-inner settings-group-rows">
          <ToggleRow settingKey="start_hidden" title={t("settings.advanced.startHidden.label")} description={t("settings.advanced.startHidden.description")} />
          <ToggleRow settingKey="show_tray_icon" title={t("settings.advanced.showTrayIcon.label")} description={t("settings.advanced.showTrayIcon.description")} />
          <SelectRow
            settingKey="overlay_position"
            title={t("settings.advanced.overlay.title")}
            description={t("settings.advanced.overlay.description")}
            options={["none", "bottom", "top"].map((v) => ({ value: v, label: t(`settings.advanced.overlay.options.${v}`) }))}
            fallback="bottom"
          />
          <ModelUnloadRow />
          <RetentionRow />
          <AcceleratorRows />
        </div>
      </div>
    </section>
  );
}

function ModelUnloadRow() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const choices = settings?.debug_mode ? [...UNLOAD, "sec15" as const] : UNLOAD;
  const title = t("settings.advanced.modelUnload.title");
  return (
    <SettingContainer title={title} description={t("settings.advanced.modelUnload.description")} layout="stacked">
      <Dropdown
        label={title}
        options={choices.map((v) => ({ value: v, label: t(`settings.advanced.modelUnload.options.${v}`) }))}
        selected={settings?.model_unload_timeout ?? "never"}
        onSelect={async (v) => {
          const timeout = v as ModelUnloadTimeout;
          try {
            await commands.setModelUnloadTimeout(timeout);
            // The command stored it; the page's copy follows without a second write.
            settingsStore.setState((s) => (s.settings ? { settings: { ...s.settings, model_unload_timeout: timeout } } : {}));
          } catch (e) {
            console.error("Failed to update model unload timeout:", e);
          }
        }}
      />
    </SettingContainer>
  );
}

function RetentionRow() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const stored = settings?.recording_retention_period;
  const options = RETENTION.map((v) => ({ value: v as string, label: t(`settings.debug.recordingRetention.${v}`) }));
  if (stored === "preserve_limit") options.unshift({ value: "preserve_limit", label: t("settings.debug.recordingRetention.preserveRecent") });
  return (
    <SelectRow
      settingKey="recording_retention_period"
      title={t("settings.debug.recordingRetention.title")}
      description={t("settings.debug.recordingRetention.description")}
      placeholder={t("settings.debug.recordingRetention.placeholder")}
      options={options}
      fallback="never"
    />
  );
}

function AcceleratorRows() {
  const { t } = useTranslation();
  const s = useSettings();
  const [available, setAvailable] = useState<AvailableAccelerators | null>(null);
  useEffect(() => {
    let alive = true;
    commands
      .getAvailableAccelerators()
      .then((av) => alive && setAvailable(av))
      .catch((e) => console.error("Failed to load accelerators:", e));
    return () => {
      alive = false;
    };
  }, []);
  if (!available) return null;
  const st = s.settings;
  const writePair = async (keys: ["whisper_accelerator" | "ort_accelerator", "whisper_gpu_device" | "ort_gpu_device"], [acc, dev]: [string, number]) => {
    await s.updateSetting(keys[0], acc as never);
    await s.updateSetting(keys[1], dev);
  };
  const whisperBusy = s.isUpdating("whisper_accelerator") || s.isUpdating("whisper_gpu_device");
  const ortBusy = s.isUpdating("ort_accelerator") || s.isUpdating("ort_gpu_device");
  const ortList = ortOptions(available, t("settings.advanced.acceleration.gpuDevice.autoHighPerf"));
  const whisperTitle = t("settings.advanced.acceleration.whisper.title");
  const ortTitle = t("settings.advanced.acceleration.ort.title");
  return (
    <>
      {available.whisper.length > 0 && (
        <SettingContainer title={whisperTitle} description={t("settings.advanced.acceleration.whisper.description")} layout="stacked">
          <Dropdown
            label={whisperTitle}
            options={whisperOptions(available, t("settings.advanced.acceleration.gpuDevice.auto"))}
            selected={whisperChoice(st?.whisper_accelerator, st?.whisper_gpu_device)}
            disabled={whisperBusy}
            onSelect={(v) => void writePair(["whisper_accelerator", "whisper_gpu_device"], whisperPair(v))}
          />
        </SettingContainer>
      )}
      {(available.ort_gpu_devices.length > 0 || ortList.length > 2) && (
        <SettingContainer title={ortTitle} description={t("settings.advanced.acceleration.ort.description")} layout="stacked">
          <Dropdown
            label={ortTitle}
            options={ortList}
            selected={ortChoice(available, st?.ort_accelerator, st?.ort_gpu_device)}
            disabled={ortBusy}
            onSelect={(v) =>
              void (available.ort_gpu_devices.length > 0
                ? writePair(["ort_accelerator", "ort_gpu_device"], ortPair(v))
                : s.updateSetting("ort_accelerator", v as never))
            }
          />
        </SettingContainer>
      )}
    </>
  );
}
