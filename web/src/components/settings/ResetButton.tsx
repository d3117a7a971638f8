import { RotateCcw } from "lucide-react";
import { useTranslation } from "react-i18next";

export function ResetButton({ onClick, disabled, label }: { onClick(): void; disabled?: boolean; label?: string }) {
  const { t } = useTranslation();
  const name = label ?? t("common.reset");
  return (
    <button type="button" className="icon-button reset-button" onClick={onClick} disabled={disabled} aria-label={name} title={name}>
      <RotateCcw size={14} aria-hidden />
    </button>
  );
}
