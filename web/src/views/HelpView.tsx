import { useTranslation } from "react-i18next";

const SECTIONS = ["quickStart", "modes", "features", "quality", "faq"] as const;

export function HelpView() {
  const { t } = useTranslation();
  return (
    <div className="view" data-view="help">
      <ul className="plain-list">
        {SECTIONS.map((id) => (
          <li key={id}>
            <strong>{t(`help.sections.${id}.title`)}</strong>
            <span className="muted"> — {t(`help.sections.${id}.summary`)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
