import type { ReactNode } from "react";
import { AlertCircle, AlertTriangle, CheckCircle2, Info } from "lucide-react";

export type AlertVariant = "error" | "warning" | "info" | "success";

const ICONS = { error: AlertCircle, warning: AlertTriangle, info: Info, success: CheckCircle2 };

interface Props {
  variant?: AlertVariant;
  title?: ReactNode;
  compact?: boolean;
  children?: ReactNode;
}

export function Alert({ variant = "info", title, compact = false, children }: Props) {
  const Icon = ICONS[variant];
  const role = variant === "error" || variant === "warning" ? "alert" : "status";
  return (
    <div role={role} className={`alert alert-${variant}${compact ? " alert-compact" : ""}`}>
      <Icon className="alert-icon" size={compact ? 14 : 16} aria-hidden />
      <div className="alert-body">
        {title && <div className="alert-title">{title}</div>}
        {children && <div className="alert-text">{children}</div>}
      </div>
    </div>
  );
}
