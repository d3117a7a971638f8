import { RotateCcw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Tooltip } from "../ui/Tooltip";

export function ResetButton({ onClick, disabled, label }: { onClick(): void; disabled?: boolean; label?: string }) {
  const { t } = useTranslation();
  const name = label ?? t("common.reset");
  return (
    <Tooltip content={name}>
      <button type="button" className="icon-button reset-button" onClick={onClick} disabled={disabled} aria-label={name}>
        <RotateCcw size={14} aria-hidden />
      </button>
    </Tooltip>
  );
}
