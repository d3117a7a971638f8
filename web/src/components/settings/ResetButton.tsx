import { RotateCcw } from "lucide-react";

export function ResetButton({ onClick, disabled, label = "Reset" }: { onClick(): void; disabled?: boolean; label?: string }) {
  return (
    <button type="button" className="icon-button reset-button" onClick={onClick} disabled={disabled} aria-label={label} title={label}>
      <RotateCcw size={14} aria-hidden />
    </button>
  );
}
