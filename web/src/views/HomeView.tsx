// The home tab's place: readiness and the stores' state until the full home view lands.
import { useTranslation } from "react-i18next";
import { StatusDot } from "../components/ui/StatusDot";
import { Card } from "../components/ui/Card";
import { useModelStore } from "../stores/modelStore";
import { useSettingsStore } from "../stores/settingsStore";
import { StoreError } from "./StoreError";

export function HomeView() {
  const { t } = useTranslation();
  const models = useModelStore((s) => s.models);
  const currentModel = useModelStore((s) => s.currentModel);
  const modelError = useModelStore((s) => s.error);
  const settingsError = useSettingsStore((s) => s.error);
  const current = models.find((m) => m.id === currentModel);
  return (
    <div className="view view-home" data-view="home">
      <Card surface="default" padding="lg" className="home-status">
        <StatusDot state="idle" />
        <h2 className="home-title">{t("home.status.ready")}</h2>
      </Card>
      <p className="muted" data-testid="home-model">
        {t("home.cards.modelLabel")}: {current ? current.name : t("status.noModel")}
      </p>
      <StoreError error={settingsError} />
      <StoreError error={modelError} />
    </div>
  );
}
