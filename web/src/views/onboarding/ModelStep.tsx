// The first-run model choice: the models not yet downloaded, recommended ones first; a click downloads
// the model and, once it is on disk, makes it the active one. The chosen card shows the download from the
// moment of the click; a failure is told by a toast (the store's) and on the card itself.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ModelInfo } from "../../bindings";
import { listen } from "../../bridge/core";
import { subscribeWhileMounted } from "../../bridge/subscription";
import { useModelStore } from "../../stores/modelStore";
import { toast } from "../../stores/toastStore";
import { Button } from "../../components/ui/Button";
import { ModelCard, type ModelCardStatus } from "../models/ModelCard";

export function onboardingModels(models: ModelInfo[]): ModelInfo[] {
  const fresh = models.filter((m) => !m.is_downloaded);
  const recommended = fresh.filter((m) => m.is_recommended);
  const others = fresh.filter((m) => !m.is_recommended).sort((a, b) => (a.size_mb ?? 0) - (b.size_mb ?? 0));
  return [...recommended, ...others];
}

export function ModelStep({ onComplete }: { onComplete(): void }) {
  const { t } = useTranslation();
  const s = useModelStore((st) => st);
  const [pending, setPending] = useState<string | null>(null);

  const pendingModel = pending ? s.models.find((x) => x.id === pending) : undefined;
  const pendingReady =
    !!pending && !!pendingModel?.is_downloaded && !s.downloadingModels.has(pending) && !s.verifyingModels.has(pending) && !s.extractingModels.has(pending);
  const selecting = useRef<string | null>(null);
  useEffect(() => {
    if (!pendingReady || !pending || selecting.current === pending) return;
    selecting.current = pending;
    void s.selectModel(pending).then((selected) => {
      selecting.current = null;
      if (selected) onComplete();
      else {
        toast.error(t("home.setup.modelSwitchFailed"));
        setPending(null);
      }
    });
  }, [pendingReady, pending, s, onComplete, t]);

  // A download that fails after it started frees the cards again (the store shows its toast).
  useEffect(
    () =>
      subscribeWhileMounted(
        () =>
          listen<{ model_id: string; error: string }>("model-download-failed", (e) => {
            const id = e.payload?.model_id;
            if (!id) return;
            setPending((p) => (p === id ? null : p));
          }),
        "Failed to subscribe to model download events:",
      ),
    [],
  );

  const choose = async (id: string) => {
    setPending(id);
    // A refused or failed download frees the cards again.
    if (!(await s.downloadModel(id))) setPending(null);
  };
  const status = (m: ModelInfo): ModelCardStatus =>
    s.extractingModels.has(m.id) ? "extracting" : s.verifyingModels.has(m.id) ? "verifying" : s.downloadingModels.has(m.id) ? "downloading" : "downloadable";
  return (
    <div className="model-cards onboarding-models">
      {/* Without a network the first run still reaches the program; home then says a model is missing. */}
      <Button variant="ghost" size="sm" data-testid="onboarding-next" disabled={pending !== null} onClick={onComplete}>
        {t("onboarding.chooseLater")}
      </Button>
      {onboardingModels(s.models).map((m) => (
        <ModelCard
          key={m.id}
          model={m}
          variant={m.is_recommended ? "featured" : "default"}
          status={status(m)}
          disabled={pending !== null && pending !== m.id}
          failure={s.downloadFailures.get(m.id)}
          onSelect={(id) => void choose(id)}
          onDownload={(id) => void choose(id)}
          downloadProgress={s.downloadProgress.get(m.id)?.percentage}
          downloadSpeed={s.downloadStats.get(m.id)?.speed}
        />
      ))}
    </div>
  );
}
