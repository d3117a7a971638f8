// The first run's last page: the user's shortcut, a short guide, and the way into the program.
import { useTranslation } from "react-i18next";
import { CheckCircle2 } from "lucide-react";
import { commands } from "../../bindings";
import { invoke } from "../../bridge/core";
import { formatShortcut } from "../../lib/shortcut";
import { useSettings } from "../../stores/useSettings";
import { Button } from "../../components/ui/Button";

export function ReadyStep({ onComplete }: { onComplete(): void }) {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const hotkey = formatShortcut(settings?.bindings?.transcribe?.current_binding);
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
      <div className="ready-card">
        <CheckCircle2 size={28} className="ready-check" aria-hidden />
        <h2 className="view-title">{t("onboarding.ready.title")}</h2>
        <p data-testid="ready-hint">
          {hotkey ? t(settings?.push_to_talk ? "home.hint.pushToTalk" : "home.hint.toggle", { hotkey }) : t("onboarding.ready.description")}
        </p>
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
          {(["step1", "step2", "step3"] as const).map((k) => (
            <li key={k}>{t(`home.quickStart.${k}`)}</li>
          ))}
        </ol>
      </div>
      <div className="ready-actions">
        <Button variant="secondary" data-testid="ready-close" onClick={() => void closeAndStart()}>
          {t("onboarding.ready.closeAndStart")}
        </Button>
        <Button variant="primary" data-testid="onboarding-next" onClick={onComplete}>
          {t("onboarding.ready.openApp")}
        </Button>
      </div>
    </div>
  );
}
