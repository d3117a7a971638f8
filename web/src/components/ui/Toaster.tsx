// The notification area at the bottom right: the newest three toasts, each a title and an optional
// description shown as plain text (backend texts never become markup). While it shows any, the height it
// takes from the window's bottom is the page's "--toaster-space", so the page can end above it instead of
// lying beneath it.
import { useLayoutEffect, useRef } from "react";
import { AlertCircle, AlertTriangle, CheckCircle2, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { toastStore, useToasts, VISIBLE_TOASTS } from "../../stores/toastStore";

const ICONS = { error: AlertCircle, success: CheckCircle2, warning: AlertTriangle };

export function Toaster() {
  const { t: translate } = useTranslation();
  const toasts = useToasts().slice(-VISIBLE_TOASTS);
  const area = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const element = area.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const root = document.documentElement.style;
    const measure = () => {
      const top = element.getBoundingClientRect().top;
      root.setProperty("--toaster-space", element.childElementCount > 0 ? `${Math.max(0, window.innerHeight - top)}px` : "0px");
    };
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
      root.removeProperty("--toaster-space");
    };
  }, []);
  return (
    <section ref={area} className="toaster" aria-label={translate("common.notifications")} aria-live="polite">
      {toasts.map((t) => {
        const Icon = ICONS[t.kind];
        return (
          <div key={t.id} className={`toast toast-${t.kind}`} role={t.kind === "error" ? "alert" : "status"} data-kind={t.kind}>
            <Icon className="toast-icon" size={16} aria-hidden />
            <div className="toast-body">
              <div className="toast-title">{t.title}</div>
              {t.description && <div className="toast-description">{t.description}</div>}
            </div>
            <button type="button" className="toast-close" aria-label={translate("common.close")} onClick={() => toastStore.getState().dismiss(t.id)}>
              <X size={14} aria-hidden />
            </button>
          </div>
        );
      })}
    </section>
  );
}
