// One speech model as a card: name, badges, description, capabilities and size, and the progress of a
// running download. The card keeps no state; every action goes back to its owner. A model that is not on
// disk and has no download address cannot be had from the card: it says so instead of offering a click.
// A failed download reads as one short line; the backend's whole text is behind its details.
import type { KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { AlertCircle, Check, Download, Globe, HardDrive, Languages, Loader2, Trash2 } from "lucide-react";
import type { ModelInfo } from "../../bindings";
import { Badge } from "../../components/ui/Badge";
import { Tooltip } from "../../components/ui/Tooltip";
import { downloadFailureLine, languageText, modelDescription, modelDisplayName, sizeText, type DownloadFailure } from "./modelText";

export type ModelCardStatus =
  | "downloadable"
  | "unavailable"
  | "available"
  | "active"
  | "switching"
  | "downloading"
  | "verifying"
  | "extracting";

// "downloadable" only when there is something to download.
export function effectiveStatus(model: ModelInfo, status: ModelCardStatus): ModelCardStatus {
  return status === "downloadable" && !model.is_downloaded && !model.url ? "unavailable" : status;
}

interface Props {
  model: ModelInfo;
  variant?: "default" | "featured";
  status?: ModelCardStatus;
  disabled?: boolean;
  onSelect(id: string): void;
  onDownload?: (id: string) => void;
  onDelete?: (id: string) => void;
  onCancel?: (id: string) => void;
  downloadProgress?: number;
  downloadSpeed?: number;
  showRecommended?: boolean;
  // Why the last download of this model failed, shown on the card until the next try.
  failure?: DownloadFailure;
}

export function ModelCard({
  model,
  variant = "default",
  status: requestedStatus = "downloadable",
  disabled = false,
  onSelect,
  onDownload,
  onDelete,
  onCancel,
  downloadProgress,
  downloadSpeed,
  showRecommended = true,
  failure,
}: Props) {
  const { t } = useTranslation();
  const status = effectiveStatus(model, requestedStatus);
  const name = modelDisplayName(t, model);
  const clickable = !disabled && (status === "available" || status === "active" || status === "downloadable");
  const act = () => {
    if (!clickable) return;
    if (status === "downloadable" && onDownload) onDownload(model.id);
    else onSelect(model.id);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && e.target === e.currentTarget) act();
  };
  const langs = languageText(t, model.supported_languages ?? []);
  const installed = status === "available" || status === "active";
  return (
    <div
      className={`model-card model-card-${variant} model-card-${status}${clickable ? " model-card-clickable" : ""}${disabled ? " model-card-disabled" : ""}`}
      data-model={model.id}
      data-status={status}
      role={clickable ? "button" : undefined}
      tabIndex={clickable ? 0 : undefined}
      onClick={act}
      onKeyDown={onKey}
    >
      <div className="model-card-head">
        <span className="model-name">{name}</span>
        {showRecommended && model.is_recommended && <Badge variant="primary">{t("onboarding.recommended")}</Badge>}
        {status === "active" && (
          <Badge variant="success">
            <Check size={12} aria-hidden /> {t("modelSelector.active")}
          </Badge>
        )}
        {model.is_custom && <Badge variant="secondary">{t("modelSelector.custom")}</Badge>}
        {status === "switching" && (
          <Badge variant="secondary">
            <Loader2 className="spin" size={12} aria-hidden /> {t("modelSelector.switching")}
          </Badge>
        )}
      </div>
      <p className="muted model-description">{modelDescription(t, model)}</p>
      {status === "unavailable" && (
        <p className="model-card-note" data-testid="model-unavailable">
          <AlertCircle size={14} aria-hidden /> {t("modelSelector.unavailable")}
        </p>
      )}
      {failure && status === "downloadable" && (
        <div className="model-card-failure" data-testid="model-card-error">
          <p className="model-card-note model-card-error" role="alert">
            <AlertCircle size={14} aria-hidden /> {downloadFailureLine(t, name, failure)}
          </p>
          {failure.error && (
            // Opening the details is no click on the card (that would start the download again).
            <details className="model-card-error-details" onClick={(e) => e.stopPropagation()}>
              <summary>{t("modelSelector.downloadFailureDetails")}</summary>
              <p className="model-card-error-text" data-testid="model-card-error-text">
                {failure.error}
              </p>
            </details>
          )}
        </div>
      )}
      <div className="model-card-foot">
        {langs && (
          <Tooltip content={langs.tooltip}>
            <span className="model-cap">
              <Globe size={12} aria-hidden /> {langs.text}
            </span>
          </Tooltip>
        )}
        {model.supports_translation && (
          <Tooltip content={t("modelSelector.capabilities.translation")}>
            <span className="model-cap">
              <Languages size={12} aria-hidden /> {t("modelSelector.capabilities.translate")}
            </span>
          </Tooltip>
        )}
        <span className="model-card-spacer" />
        {(status === "downloadable" || installed) && (
          <span className="model-size">
            {status === "downloadable" ? <Download size={12} aria-hidden /> : <HardDrive size={12} aria-hidden />} {sizeText(model.size_mb)}
          </span>
        )}
        {installed && onDelete && (
          <Tooltip content={t("modelSelector.deleteModel", { modelName: name })}>
            <button
              type="button"
              className="icon-btn model-delete"
              aria-label={t("common.delete")}
              onClick={(e) => {
                e.stopPropagation();
                onDelete(model.id);
              }}
            >
              <Trash2 size={14} aria-hidden />
            </button>
          </Tooltip>
        )}
      </div>
      {status === "downloading" && downloadProgress !== undefined && (
        <div className="model-progress">
          <div className="progress-bar">
            <div className="progress-fill" style={{ width: `${Math.min(100, Math.max(0, downloadProgress))}%` }} />
          </div>
          <span className="muted">{t("modelSelector.downloading", { percentage: Math.round(downloadProgress) })}</span>
          {downloadSpeed !== undefined && downloadSpeed > 0 && (
            <span className="muted model-speed">{t("modelSelector.downloadSpeed", { speed: downloadSpeed.toFixed(1) })}</span>
          )}
          {onCancel && (
            <button
              type="button"
              className="btn btn-ghost btn-sm"
              aria-label={t("modelSelector.cancelDownload")}
              onClick={(e) => {
                e.stopPropagation();
                onCancel(model.id);
              }}
            >
              {t("modelSelector.cancel")}
            </button>
          )}
        </div>
      )}
      {(status === "verifying" || status === "extracting") && (
        <div className="model-progress">
          <div className="progress-bar progress-pulse">
            <div className="progress-fill" style={{ width: "100%" }} />
          </div>
          <span className="muted">{t(status === "verifying" ? "modelSelector.verifyingGeneric" : "modelSelector.extractingGeneric")}</span>
        </div>
      )}
    </div>
  );
}
