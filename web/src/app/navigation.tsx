// The main window's navigation state: the current tab, an open sub-view over it and an open file-job
// detail page. Choosing a tab closes both.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { AudioLines, BarChart3, CircleHelp, House, Settings } from "lucide-react";

export type TabId = "home" | "stats" | "files" | "help" | "settings";
export type SubViewId = "models" | "debug";

export interface TabEntry {
  id: TabId;
  label: string;
  title: string;
  subtitle: string;
  icon: LucideIcon;
}

export const TABS: readonly TabEntry[] = [
  { id: "home", label: "sidebar.home", title: "section.home.title", subtitle: "section.home.subtitle", icon: House },
  { id: "stats", label: "sidebar.stats", title: "section.stats.title", subtitle: "section.stats.subtitle", icon: BarChart3 },
  { id: "files", label: "sidebar.files", title: "section.files.title", subtitle: "section.files.subtitle", icon: AudioLines },
  { id: "help", label: "sidebar.help", title: "help.title", subtitle: "help.subtitle", icon: CircleHelp },
  { id: "settings", label: "sidebar.settings", title: "section.settings.title", subtitle: "section.settings.subtitle", icon: Settings },
];

export const SUB_VIEWS: Record<SubViewId, { title: string; subtitle: string }> = {
  models: { title: "section.models.title", subtitle: "section.models.subtitle" },
  debug: { title: "section.debug.title", subtitle: "section.debug.subtitle" },
};

// The tab strip's own tabs; help and settings are the bar's icon buttons.
export const STRIP_TABS: readonly TabId[] = ["home", "stats", "files"];

export interface ShellNavigation {
  tab: TabId;
  subView: SubViewId | null;
  filesDetailJobId: string | null;
  setTab(tab: TabId): void;
  openSubView(id: SubViewId): void;
  closeSubView(): void;
  openFileDetail(jobId: string): void;
  closeFileDetail(): void;
}

const NavigationContext = createContext<ShellNavigation | null>(null);

export function ShellNavigationProvider({ children }: { children: ReactNode }) {
  const [tab, setTabState] = useState<TabId>("home");
  const [subView, setSubView] = useState<SubViewId | null>(null);
  const [filesDetailJobId, setFilesDetailJobId] = useState<string | null>(null);
  const setTab = useCallback((next: TabId) => {
    setTabState(next);
    setSubView(null);
    setFilesDetailJobId(null);
  }, []);
  const value = useMemo<ShellNavigation>(
    () => ({
      tab,
      subView,
      filesDetailJobId,
      setTab,
      openSubView: setSubView,
      closeSubView: () => setSubView(null),
      openFileDetail: setFilesDetailJobId,
      closeFileDetail: () => setFilesDetailJobId(null),
    }),
    [tab, subView, filesDetailJobId, setTab],
  );
  return <NavigationContext.Provider value={value}>{children}</NavigationContext.Provider>;
}

export function useShellNavigation(): ShellNavigation {
  const nav = useContext(NavigationContext);
  if (!nav) throw new Error("useShellNavigation outside ShellNavigationProvider");
  return nav;
}
