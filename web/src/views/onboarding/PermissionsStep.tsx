// The first run's permission page. Windows keeps a microphone consent that can refuse the program: the
// page checks it, sends the user to the system's privacy page when it is refused and then checks every
// second until access is allowed. A consent that reads "unknown" (as every place reads on Linux) does not
// block; platforms without such a consent pass the page at once.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { CheckCircle2, Loader2, Mic } from "lucide-react";
import { commands, type WindowsMicrophonePermissionStatus } from "../../bindings";
import { errorText } from "../../lib/errors";
import { platformName } from "../../lib/platform";
import { settingsStore } from "../../stores/settingsStore";
import { toast } from "../../stores/toastStore";
import { Button } from "../../components/ui/Button";

export type PermissionState = "checking" | "granted" | "needed" | "waiting";

export const POLL_INTERVAL_MS = 1000;
export const COMPLETION_DELAY_MS = 300;
export const MAX_FAILED_CHECKS = 3;

export function microphoneAllowed(status: WindowsMicrophonePermissionStatus): boolean {
  return !(status.supported && status.overall_access === "denied");
}

export function PermissionsStep({ onComplete }: { onComplete(): void }) {
  const { t } = useTranslation();
  const [microphone, setMicrophone] = useState<PermissionState>("checking");
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const completion = useRef<ReturnType<typeof setTimeout> | null>(null);
  const completed = useRef(false);
  const failedChecks = useRef(0);
  const gone = useRef(false);
  const onCompleteRef = useRef(onComplete);
  onCompleteRef.current = onComplete;

  const stopPolling = () => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  };

  // Runs once: the device lists are read again (access may have just been given), then the page moves on.
  const complete = useCallback(async () => {
    if (completed.current) return;
    completed.current = true;
    stopPolling();
    setMicrophone("granted");
    const store = settingsStore.getState();
    await Promise.all([store.refreshAudioDevices(), store.refreshOutputDevices()]);
    if (gone.current) return;
    completion.current = setTimeout(() => onCompleteRef.current(), COMPLETION_DELAY_MS);
  }, []);

  useEffect(() => {
    gone.current = false;
    if (platformName() !== "windows") {
      void complete();
    } else {
      commands.getWindowsMicrophonePermissionStatus().then(
        (status) => {
          if (microphoneAllowed(status)) void complete();
          else if (!gone.current) setMicrophone("needed");
        },
        (e: unknown) => {
          // A check that cannot be made never keeps the user out of the program.
          console.error("Failed to check Windows microphone permissions:", e);
          void complete();
        },
      );
    }
    return () => {
      gone.current = true;
      stopPolling();
      if (completion.current !== null) clearTimeout(completion.current);
    };
  }, [complete]);

  const startPolling = () => {
    stopPolling();
    let checking = false;
    const timer = setInterval(async () => {
      // A tick waits for its check before the next decision.
      if (checking) return;
      checking = true;
      try {
        const status = await commands.getWindowsMicrophonePermissionStatus();
        failedChecks.current = 0;
        if (microphoneAllowed(status)) void complete();
      } catch (e) {
        console.error("Failed to check Windows microphone permissions:", e);
        failedChecks.current += 1;
        if (failedChecks.current >= MAX_FAILED_CHECKS && poll.current === timer) {
          stopPolling();
          // The button comes back so the user can start checking again.
          setMicrophone("needed");
          toast.error(t("onboarding.permissions.errors.checkFailed"));
        }
      } finally {
        checking = false;
      }
    }, POLL_INTERVAL_MS);
    poll.current = timer;
  };

  const openPrivacySettings = async () => {
    try {
      const answer = await commands.openMicrophonePrivacySettings();
      if (answer.status === "error") throw answer.error;
    } catch (e) {
      console.error("Failed to request microphone permission:", errorText(e));
      toast.error(t("onboarding.permissions.errors.requestFailed"));
      return;
    }
    setMicrophone("waiting");
    startPolling();
  };

  if (microphone === "checking")
    return (
      <div className="permissions-step permissions-centered" data-testid="permissions-checking">
        <Loader2 className="spin" size={24} aria-label={t("common.loading")} />
      </div>
    );
  if (microphone === "granted")
    return (
      <div className="permissions-step permissions-centered" data-testid="permissions-granted">
        <CheckCircle2 size={28} className="ready-check" aria-hidden />
        <p>{t("onboarding.permissions.allGranted")}</p>
      </div>
    );
  return (
    <div className="permissions-step">
      <h2 className="view-title">{t("onboarding.permissions.title")}</h2>
      <p className="muted">{t("onboarding.permissions.description")}</p>
      <div className="card card-pad-md permission-card" data-permission="microphone" data-state={microphone}>
        <Mic size={20} aria-hidden />
        <div className="permission-text">
          <div className="setting-row-title">{t("onboarding.permissions.microphone.title")}</div>
          <p className="setting-row-description">{t("onboarding.permissions.microphone.description")}</p>
        </div>
        {microphone === "waiting" ? (
          <span className="permission-waiting muted">
            <Loader2 className="spin" size={14} aria-hidden />
            {t("onboarding.permissions.waiting")}
          </span>
        ) : (
          <Button variant="primary" size="sm" data-testid="permission-open" onClick={() => void openPrivacySettings()}>
            {t("accessibility.openSettings")}
          </Button>
        )}
      </div>
    </div>
  );
}
