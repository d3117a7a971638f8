// The models sub-view's place: the catalogue with each model's state until the model manager lands.
import { useTranslation } from "react-i18next";
import { useModelStore } from "../stores/modelStore";
import { Badge } from "../components/ui/Badge";
import { StoreError } from "./StoreError";

export function ModelsView() {
  const { t } = useTranslation();
  const models = useModelStore((s) => s.models);
  const currentModel = useModelStore((s) => s.currentModel);
  const downloading = useModelStore((s) => s.downloadingModels);
  const progress = useModelStore((s) => s.downloadProgress);
  const error = useModelStore((s) => s.error);
  return (
    <div className="view" data-view="models">
      <StoreError error={error} />
      <ul className="plain-list model-list">
        {models.map((m) => (
          <li key={m.id} data-model={m.id}>
            <span className="model-name">{m.name}</span>{" "}
            {m.id === currentModel && <Badge variant="success">{t("modelSelector.active")}</Badge>}
            {downloading.has(m.id) && (
              <span className="muted"> {t("modelSelector.downloading", { percentage: Math.round(progress.get(m.id)?.percentage ?? 0) })}</span>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
