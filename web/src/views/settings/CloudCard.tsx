// The cloud account: connect through a code confirmed in the browser, then show the account with a
// way to disconnect. While a code waits for confirmation the page polls the backend.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type CloudStatus } from "../../bindings";
import { invoke } from "../../bridge/core";
import { errorText } from "../../lib/errors";
import { toast } from "../../stores/toastStore";
import { Button } from "../../components/ui/Button";
import { SettingContainer } from "../../components/settings/SettingContainer";
import { SettingsGroup } from "../../components/settings/SettingsGroup";

export const CLOUD_POLL_MS = 3000;

// Answers after which polling the same code can never succeed: it expired, or no sign-in is running.
const FINAL_POLL_ERRORS = new Set(["Код истёк. Начните вход заново.", "Сначала начните вход"]);

export function CloudCard() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<CloudStatus | null>(null);
  const [starting, setStarting] = useState(false);

  useEffect(() => {
    let alive = true;
    void commands
      .getCloudStatus()
      .then((res) => {
        if (alive && res.status === "ok") setStatus(res.data);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);

  const pendingCode = status && !status.connected ? status.userCode : null;
  useEffect(() => {
    if (!pendingCode) return;
    let alive = true;
    let inFlight = false;
    const timer = window.setInterval(() => {
      if (inFlight) return;
      inFlight = true;
      commands
        .pollCloudLogin()
        .then((res) => {
          if (!alive) return;
          if (res.status === "ok") {
            setStatus(res.data);
            if (res.data.connected) toast.success(t("cloud.connected"));
          } else if (FINAL_POLL_ERRORS.has(res.error)) {
            // The code is dead: stop asking and say so once; a transport failure just waits for the next round.
            setStatus((s) => (s ? { ...s, userCode: null, verificationUrl: null } : s));
            toast.error(t("cloud.codeExpired"), { description: res.error });
          }
        })
        .catch(() => undefined)
        .finally(() => {
          inFlight = false;
        });
    }, CLOUD_POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [pendingCode, t]);

  const connect = async () => {
    setStarting(true);
    try {
      const res = await commands.startCloudLogin();
      if (res.status !== "ok") {
        toast.error(t("cloud.connectFailed"), { description: errorText(res.error) });
        return;
      }
      setStatus(res.data);
      if (res.data.verificationUrl) void invoke("shellkit:opener.open_url", { url: res.data.verificationUrl }).catch(() => undefined);
      toast.warning(t("cloud.confirmInBrowser"));
    } catch (e) {
      toast.error(t("cloud.connectFailed"), { description: errorText(e) });
    } finally {
      setStarting(false);
    }
  };
  // A refused disconnect says why, and the card then shows the state the backend reports (a failed
  // read keeps the account shown: the disconnect did not happen).
  const logout = async () => {
    const res = await commands.logoutCloud().catch((e: unknown) => ({ status: "error" as const, error: errorText(e) }));
    if (res.status === "ok") {
      setStatus(res.data);
      return;
    }
    toast.error(t("cloud.logoutFailed"), { description: errorText(res.error) });
    const now = await commands.getCloudStatus().catch(() => null);
    if (now?.status === "ok") setStatus(now.data);
  };

  return (
    <SettingsGroup title={t("cloud.title")} description={t("cloud.description")}>
      {status?.connected ? (
        <SettingContainer title={status.email || status.name || t("cloud.connected")}>
          <Button variant="secondary" size="sm" data-testid="cloud-logout" onClick={() => void logout()}>
            {t("cloud.logout")}
          </Button>
        </SettingContainer>
      ) : (
        <SettingContainer title={pendingCode ? <code className="cloud-code">{pendingCode}</code> : t("cloud.connect")}>
          <Button variant="primary" size="sm" data-testid="cloud-connect" disabled={starting} onClick={() => void connect()}>
            {t("cloud.connect")}
          </Button>
        </SettingContainer>
      )}
    </SettingsGroup>
  );
}
