// The window's top bar and drag region: the tab strip, on Linux and macOS preceded by a home button with
// the product name and version, and the help and settings icon buttons at the right.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { CircleHelp, Settings } from "lucide-react";
import { invoke } from "../bridge/core";
import { FALLBACK_VERSION, PRODUCT_NAME } from "../constants";
import { platformName } from "../lib/platform";
import { Tooltip } from "../components/ui/Tooltip";
import { STRIP_TABS, TABS, useShellNavigation } from "./navigation";
import { useHomeReadiness } from "./readiness";

function WarningDot({ title }: { title: string }) {
  return <span className="topbar-warning-dot" role="img" aria-label={title} />;
}

export function TopBar() {
  const { t } = useTranslation();
  const nav = useShellNavigation();
  const setupNeeded = !useHomeReadiness().isReady;
  const [version, setVersion] = useState(FALLBACK_VERSION);
  const windows = platformName() === "windows";

  useEffect(() => {
    if (windows) return;
    invoke<string>("shellkit:app.version").then(setVersion, () => setVersion(FALLBACK_VERSION));
  }, [windows]);

  const iconButton = (id: "help" | "settings", title: string, Icon: typeof Settings) => (
    <Tooltip content={title} side="bottom">
      <button
        type="button"
        className={`topbar-icon${nav.tab === id ? " active" : ""}`}
        aria-label={title}
        aria-pressed={nav.tab === id}
        onClick={() => nav.setTab(id)}
      >
        <Icon size={18} aria-hidden />
      </button>
    </Tooltip>
  );

  return (
    <header className="topbar" data-shellkit-drag-region="">
      <div className="topbar-row" data-shellkit-drag-region="">
        {!windows && (
          // The warning dot sits inside the button, so the button's tooltip names it too.
          <Tooltip
            content={
              setupNeeded ? (
                <>
                  {t("shell.version", { version })}
                  <br />
                  {t("sidebar.header.setupNeeded")}
                </>
              ) : (
                t("shell.version", { version })
              )
            }
            side="bottom"
          >
            <button type="button" className="topbar-home" aria-label={t("navigation.homeLogo")} onClick={() => nav.setTab("home")}>
              <span className="topbar-logo" aria-hidden />
              <span className="topbar-product">{PRODUCT_NAME}</span>
              {setupNeeded && <WarningDot title={t("sidebar.header.setupNeeded")} />}
            </button>
          </Tooltip>
        )}
        <nav className="topbar-tabs" aria-label={t("sidebar.nav.main")}>
          {STRIP_TABS.map((id) => {
            const tab = TABS.find((x) => x.id === id)!;
            const active = nav.tab === id;
            return (
              <button
                key={id}
                type="button"
                className={`topbar-tab${active ? " active" : ""}`}
                aria-current={active ? "page" : undefined}
                data-tab={id}
                onClick={() => nav.setTab(id)}
              >
                {t(tab.label)}
              </button>
            );
          })}
        </nav>
        <div className="topbar-spacer" data-shellkit-drag-region="" />
        {windows && nav.tab === "home" && setupNeeded && (
          <Tooltip content={t("sidebar.header.setupNeeded")} side="bottom">
            <span className="topbar-warning-dot" role="img" aria-label={t("sidebar.header.setupNeeded")} />
          </Tooltip>
        )}
        {iconButton("help", t("shell.help"), CircleHelp)}
        {iconButton("settings", t("sidebar.settings"), Settings)}
      </div>
    </header>
  );
}
