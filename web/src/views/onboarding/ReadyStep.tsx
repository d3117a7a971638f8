// The first run's last page: the user's shortcut, a short guide, and the way into the program. When the
// user put off the model choice it says that dictation still needs a model, and where to get one.
import { useTranslation } from "react-i18next";
import { AlertCircle, CheckCircle2 } from "lucide-react";
import { commands } from "../../bindings";
import { invoke } from "../../bridge/core";
import { formatShortcut } from "../../lib/shortcut";
import { useSettings } from "../../stores/useSettings";
import { Button } from "../../components/ui/Button";
import { useModelMissing } from "./modelMissing";

export function ReadyStep({ onComplete }: { onComplete(): void }) {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const hotkey = formatShortcut(settings?.bindings?.transcribe?.current_binding);
  const modelMissing = useModelMissing();
  const hold = settings?.push_to_talk === true;
  const closeAndStart = async () => {
    onComplete();
    try {
      const res = await commands.hideMainWindowCommand();
      if (res.status === "ok") return;
      console.error("Failed to hide window after onboarding:", res.error);
    } catch (e) {
      console.error("Failed to hide window after onboarding:", e);
    }
    await invoke("shellkit:window.hide").catch((e) => console.error("Failed to hide window after onboarding:", e));
  };
  return (
    <div className="ready-step">
      <div className="ready-card" data-model-missing={modelMissing}>
        {modelMissing ? (
          <AlertCircle size={28} className="ready-warning" aria-hidden />
        ) : (
          <CheckCircle2 size={28} className="ready-check" aria-hidden />
        )}
        <h2 className="view-title">{t(modelMissing ? "onboarding.ready.modelMissingTitle" : "onboarding.ready.title")}</h2>
        {modelMissing && <p data-testid="ready-model-missing">{t("onboarding.ready.modelMissing")}</p>}
        {(hotkey || !modelMissing) && (
          <p data-testid="ready-hint">
            {hotkey ? t(hold ? "home.hint.pushToTalk" : "home.hint.toggle", { hotkey }) : t("onboarding.ready.description")}
          </p>
        )}
        <p className="muted">{t("onboarding.ready.trayHint")}</p>
        {hotkey && (
          <div className="ready-hotkey">
            <span className="muted">{t("onboarding.ready.hotkeyLabel")}</span>
            <kbd>{hotkey}</kbd>
          </div>
        )}
      </div>
      <div>
        <h3 className="recent-group-title">{t("home.quickStart.title")}</h3>
        <ol className="quick-start">
          <li>{t("home.quickStart.step1")}</li>
          <li>{t(hold ? "onboarding.ready.holdStep2" : "home.quickStart.step2")}</li>
          <li>{t(hold ? "onboarding.ready.holdStep3" : "home.quickStart.step3")}</li>
        </ol>
      </div>
      <div className="ready-actions">
        {/* Without a model there is nothing to dictate with from the tray yet. */}
        {!modelMissing && (
          <Button variant="secondary" data-testid="ready-close" onClick={() => void closeAndStart()}>
            {t("onboarding.ready.closeAndStart")}
          </Button>
        )}
        <Button variant="primary" data-testid="onboarding-next" onClick={onComplete}>
          {t("onboarding.ready.openApp")}
        </Button>
      </div>
    </div>
  );
}
