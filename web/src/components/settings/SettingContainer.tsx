// One setting row: title and description beside (horizontal) or above (stacked) its control. The
// description shows inline for grouped rows, otherwise behind an info icon's tooltip.
import type { ReactNode } from "react";
import { Info } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Tooltip } from "../ui/Tooltip";

export interface SettingRowProps {
  title: ReactNode;
  description?: ReactNode;
  layout?: "horizontal" | "stacked";
  descriptionMode?: "inline" | "tooltip";
  grouped?: boolean;
  tooltipBelow?: boolean;
  disabled?: boolean;
  hideHeader?: boolean;
  error?: string;
  children: ReactNode;
}

export function SettingContainer({
  title,
  description,
  layout = "horizontal",
  descriptionMode,
  grouped = true,
  tooltipBelow = false,
  disabled = false,
  hideHeader = false,
  error,
  children,
}: SettingRowProps) {
  const { t } = useTranslation();
  const mode = descriptionMode ?? (grouped ? "inline" : "tooltip");
  const side = layout === "stacked" || !tooltipBelow ? "top" : "bottom";
  return (
    <div className={`setting-row setting-row-${layout}${disabled ? " setting-row-disabled" : ""}`}>
      {!hideHeader && (
        <div className="setting-row-header">
          <div className="setting-row-title">
            <span>{title}</span>
            {description && mode === "tooltip" && (
              <Tooltip content={description} side={side}>
                <button type="button" className="setting-row-info" aria-label={t("common.moreInformation")}>
                  <Info size={14} aria-hidden />
                </button>
              </Tooltip>
            )}
          </div>
          {description && mode === "inline" && <p className="setting-row-description">{description}</p>}
        </div>
      )}
      <div className="setting-row-control">{children}</div>
      {error && (
        <p className="setting-row-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
