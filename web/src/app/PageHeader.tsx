// The header above the content: an open sub-view's compact title with a back button, or the large title
// of the help and settings tabs. Other tabs have none.
import { useTranslation } from "react-i18next";
import { ArrowLeft } from "lucide-react";
import { Tooltip } from "../components/ui/Tooltip";
import { SUB_VIEWS, TABS, useShellNavigation } from "./navigation";

export function PageHeader() {
  const { t } = useTranslation();
  const nav = useShellNavigation();
  if (nav.subView) {
    const sub = SUB_VIEWS[nav.subView];
    return (
      <div className="page-header page-header-compact" key={nav.subView}>
        <Tooltip content={t("shell.back")} side="bottom">
          <button type="button" className="icon-button" aria-label={t("shell.back")} onClick={nav.closeSubView}>
            <ArrowLeft size={16} aria-hidden />
          </button>
        </Tooltip>
        <div>
          <h1 className="page-title">{t(sub.title)}</h1>
          <p className="page-subtitle">{t(sub.subtitle)}</p>
        </div>
      </div>
    );
  }
  if (nav.tab !== "help" && nav.tab !== "settings") return null;
  const tab = TABS.find((x) => x.id === nav.tab)!;
  return (
    <div className="page-header page-header-large" key={nav.tab}>
      <h1 className="page-title">{t(tab.title)}</h1>
      <p className="page-subtitle">{t(tab.subtitle)}</p>
    </div>
  );
}
