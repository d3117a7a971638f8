import { useTranslation } from "react-i18next";

export function StatsView() {
  const { t } = useTranslation();
  return (
    <div className="view" data-view="stats">
      <h2 className="view-title">{t("historyOverview.dailyChartTitle")}</h2>
      <p className="muted">{t("historyOverview.dailyChartEmpty")}</p>
    </div>
  );
}
