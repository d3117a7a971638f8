// The model rows of the settings page: the active model among the downloaded ones, and the chosen
// model's own options (recognition language, translation) when it has any.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, Loader2 } from "lucide-react";
import { modelDisplayName } from "../models/modelText";
import { RECOGNITION_LANGUAGES } from "../../lib/recognitionLanguages";
import { useModelStore } from "../../stores/modelStore";
import { useSettings } from "../../stores/useSettings";
import { toast } from "../../stores/toastStore";
import { Dropdown } from "../../components/settings/Dropdown";
import { SearchablePicker } from "../../components/settings/SearchablePicker";
import { ResetButton } from "../../components/settings/ResetButton";
import { SettingContainer } from "../../components/settings/SettingContainer";
import { SettingsGroup } from "../../components/settings/SettingsGroup";
import { ToggleRow } from "../../components/settings/ToggleSwitch";

export function ModelSelector({ onManage }: { onManage(): void }) {
  const { t } = useTranslation();
  const models = useModelStore((s) => s.models);
  const current = useModelStore((s) => s.currentModel);
  const selectModel = useModelStore((s) => s.selectModel);
  const [switching, setSwitching] = useState(false);
  const downloaded = models.filter((m) => m.is_downloaded);
  return (
    <SettingContainer title={t("home.cards.modelLabel")} description={t("settings.model.description")} layout="stacked">
      {downloaded.length === 0 ? (
        <button type="button" className="dashed-button" data-testid="no-models" onClick={onManage}>
          {t("home.setup.noModels")}
        </button>
      ) : (
        <Dropdown
          label={t("home.cards.modelLabel")}
          options={downloaded.map((m) => ({ value: m.id, label: modelDisplayName(t, m) }))}
          selected={current || null}
          placeholder={t("home.setup.modelPlaceholder")}
          disabled={switching}
          onSelect={async (id) => {
            if (id === current) return;
            setSwitching(true);
            const switched = await selectModel(id).catch(() => false);
            setSwitching(false);
            if (!switched) toast.error(t("home.setup.modelSwitchFailed"));
          }}
        />
      )}
    </SettingContainer>
  );
}

export function ModelSettingsCard() {
  const { t } = useTranslation();
  const models = useModelStore((s) => s.models);
  const current = useModelStore((s) => s.currentModel);
  const model = models.find((m) => m.id === current);
  if (!model || (!model.supports_language_selection && !model.supports_translation)) return null;
  return (
    <SettingsGroup title={t("settings.modelSettings.title", { model: model.name })}>
      {model.supports_language_selection && <RecognitionLanguageRow supported={model.supported_languages} />}
      {model.supports_translation && (
        <ToggleRow
          settingKey="translate_to_english"
          title={t("settings.advanced.translateToEnglish.label")}
          description={t("settings.advanced.translateToEnglish.description")}
        />
      )}
    </SettingsGroup>
  );
}

function RecognitionLanguageRow({ supported }: { supported: string[] }) {
  const { t } = useTranslation();
  const s = useSettings();
  const options = RECOGNITION_LANGUAGES.filter((l) => l.value === "auto" || supported.length === 0 || supported.includes(l.value)).map((l) => ({
    value: l.value,
    label: l.value === "auto" ? t("settings.general.language.auto") : l.label,
  }));
  const stored = s.settings?.selected_language ?? "auto";
  const shown = options.find((o) => o.value === stored);
  const busy = s.isUpdating("selected_language");
  const title = t("settings.general.language.title");
  return (
    <SettingContainer title={title} description={t("settings.general.language.description")} layout="stacked" error={s.writeErrors.selected_language}>
      <div className="control-with-reset">
        <span className="busy-cover" aria-busy={busy}>
          <SearchablePicker
            label={title}
            triggerClassName="dropdown-trigger"
            trigger={(open) => (
              <>
                <span className="dropdown-value">{shown ? shown.label : t("settings.general.language.auto")}</span>
                <ChevronDown className={`picker-chevron${open ? " picker-chevron-open" : ""}`} size={14} aria-hidden />
              </>
            )}
            options={options}
            selected={shown ? stored : "auto"}
            disabled={busy}
            panelClassName="language-picker-panel"
            onSelect={(code) => void s.updateSetting("selected_language", code)}
          />
          {busy && <Loader2 className="busy-cover-spinner spin" size={16} aria-label={t("common.loading")} data-testid="language-saving" />}
        </span>
        <ResetButton onClick={() => void s.resetSetting("selected_language")} disabled={busy} />
      </div>
    </SettingContainer>
  );
}
