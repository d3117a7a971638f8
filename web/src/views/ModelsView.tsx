// The model manager: the user's models and those available for download, filtered by language; cards
// download, cancel, delete (after a Yes/No question) and make a model the active one.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, Globe, Loader2 } from "lucide-react";
import type { ModelInfo } from "../bindings";
import { confirmYesNo } from "../lib/dialogs";
import { FILTER_LANGUAGES, recognitionLanguageLabel } from "../lib/recognitionLanguages";
import { useModelStore, type ModelState } from "../stores/modelStore";
import { SearchablePicker } from "../components/settings/SearchablePicker";
import { ModelCard, type ModelCardStatus } from "./models/ModelCard";
import { StoreError } from "./StoreError";

export function cardStatus(s: Pick<ModelState, "extractingModels" | "verifyingModels" | "downloadingModels" | "currentModel">, m: ModelInfo, switching: string | null): ModelCardStatus {
  if (s.extractingModels.has(m.id)) return "extracting";
  if (s.verifyingModels.has(m.id)) return "verifying";
  if (s.downloadingModels.has(m.id)) return "downloading";
  if (m.id === switching) return "switching";
  if (m.id === s.currentModel) return "active";
  return m.is_downloaded ? "available" : "downloadable";
}

// The user's models: the current one first, then catalogue models before custom ones, else list order.
export function orderYourModels(models: ModelInfo[], current: string): ModelInfo[] {
  const rank = (m: ModelInfo) => (m.id === current ? 0 : m.is_custom ? 2 : 1);
  return models.map((m, i) => [m, i] as const).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map(([m]) => m);
}

export function ModelsView() {
  const { t } = useTranslation();
  const store = useModelStore((s) => s);
  const [filter, setFilter] = useState("all");
  const [switching, setSwitching] = useState<string | null>(null);

  if (store.loading)
    return (
      <div className="view view-center" data-view="models">
        <Loader2 className="spin" size={24} aria-label={t("common.loading")} />
      </div>
    );

  const filtered = filter === "all" ? store.models : store.models.filter((m) => (m.supported_languages ?? []).includes(filter));
  const isYours = (m: ModelInfo) => m.is_custom || m.is_downloaded || store.downloadingModels.has(m.id) || store.extractingModels.has(m.id);
  const yours = orderYourModels(filtered.filter(isYours), store.currentModel);
  const available = filtered.filter((m) => !isYours(m));

  const select = async (id: string) => {
    setSwitching(id);
    try {
      await store.selectModel(id);
    } finally {
      setSwitching(null);
    }
  };
  const remove = async (id: string) => {
    const model = store.models.find((m) => m.id === id);
    if (!model) return;
    const key = id === store.currentModel ? "settings.models.deleteActiveConfirm" : "settings.models.deleteConfirm";
    const yes = await confirmYesNo(t("settings.models.deleteTitle"), t(key, { modelName: model.name })).catch(() => false);
    if (yes) await store.deleteModel(id);
  };
  const card = (m: ModelInfo) => (
    <ModelCard
      key={m.id}
      model={m}
      status={cardStatus(store, m, switching)}
      onSelect={(id) => void select(id)}
      onDownload={(id) => void store.downloadModel(id)}
      onDelete={(id) => void remove(id)}
      onCancel={(id) => void store.cancelDownload(id)}
      downloadProgress={store.downloadProgress.get(m.id)?.percentage}
      downloadSpeed={store.downloadStats.get(m.id)?.speed}
      failure={store.downloadFailures.get(m.id)}
      showRecommended={false}
    />
  );
  const filterLabel = filter === "all" ? t("settings.models.filters.allLanguages") : (recognitionLanguageLabel(filter) ?? filter);
  const filterControl = (
    <SearchablePicker
      label={t("settings.models.filters.label")}
      triggerClassName={`language-filter${filter === "all" ? "" : " language-filter-active"}`}
      trigger={(open) => (
        <>
          <Globe size={14} aria-hidden />
          <span className="language-filter-label">{filterLabel}</span>
          <ChevronDown className={`picker-chevron${open ? " picker-chevron-open" : ""}`} size={14} aria-hidden />
        </>
      )}
      pinned={{ value: "all", label: t("settings.models.filters.allLanguages") }}
      options={FILTER_LANGUAGES}
      selected={filter}
      onSelect={setFilter}
      align="end"
      panelClassName="language-filter-panel"
    />
  );

  // The shell's page header names the page; the view adds no heading of its own.
  return (
    <div className="view" data-view="models">
      <StoreError error={store.error} />
      {filtered.length === 0 ? (
        <>
          <div className="models-filter-only">{filterControl}</div>
          <p className="muted" data-testid="no-models-match">{t("settings.models.noModelsMatch")}</p>
        </>
      ) : (
        <>
          <div className="models-group-head">
            <h3 className="recent-group-title">{t("settings.models.yourModels")}</h3>
            {filterControl}
          </div>
          {yours.length > 0 ? (
            <div className="model-cards" data-group="yours">{yours.map(card)}</div>
          ) : (
            <p className="muted models-empty" data-testid="your-models-empty">
              {t(filter === "all" ? "settings.models.yourModelsEmpty" : "settings.models.yourModelsNoneMatch")}
            </p>
          )}
          {available.length > 0 && (
            <>
              <h3 className="recent-group-title">{t("settings.models.availableModels")}</h3>
              <div className="model-cards" data-group="available">{available.map(card)}</div>
            </>
          )}
        </>
      )}
    </div>
  );
}
