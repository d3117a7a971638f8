// The frame of every main-window view: top bar, page header, content, the shell's keyboard shortcuts and
// the window-chrome sync.
import { useEffect, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { currentWindow } from "../bridge/window";
import { languageDirection } from "../i18n";
import { syncWindowChrome } from "../lib/windowChrome";
import { fileQueueStore, useFileQueueStore } from "../stores/fileQueueStore";
import { settingsStore, useSettingsStore } from "../stores/settingsStore";
import { DebugView } from "../views/DebugView";
import { FilesView } from "../views/FilesView";
import { HelpView } from "../views/HelpView";
import { HomeView } from "../views/HomeView";
import { ModelsView } from "../views/ModelsView";
import { SettingsView } from "../views/SettingsView";
import { StatsView } from "../views/StatsView";
import { isDebugToggle, isEditableTarget } from "./keyboard";
import { useShellNavigation, type TabId } from "./navigation";
import { PageHeader } from "./PageHeader";
import { TopBar } from "./TopBar";

const TAB_VIEWS: Record<TabId, () => JSX.Element> = {
  home: HomeView,
  stats: StatsView,
  files: FilesView,
  help: HelpView,
  settings: SettingsView,
};

export function AppShell() {
  const { i18n } = useTranslation();
  const nav = useShellNavigation();
  const debugMode = useSettingsStore((s) => s.settings?.debug_mode ?? false);
  const jobs = useFileQueueStore((s) => s.jobs);
  const homeSurface = nav.tab === "home" && !nav.subView;

  useEffect(() => {
    fileQueueStore
      .getState()
      .initialize()
      .catch((e: unknown) => console.error("Failed to initialize file transcription queue:", e));
  }, []);

  // Window chrome: on mount, when the plain home page begins or ends, and on every focus gain.
  useEffect(() => {
    syncWindowChrome("standard");
    let gone = false;
    let end: (() => Promise<void>) | null = null;
    currentWindow()
      .onFocusChanged((e) => {
        if (e.payload) syncWindowChrome("standard");
      })
      .then(
        (fn) => (gone ? void fn() : (end = fn)),
        (e: unknown) => console.error("Failed to subscribe to window focus events:", e),
      );
    return () => {
      gone = true;
      if (end) void end();
    };
  }, [homeSurface]);

  useEffect(() => {
    if (nav.subView === "debug" && !debugMode) nav.closeSubView();
  }, [nav.subView, debugMode, nav]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !isEditableTarget(e.target)) {
        if (nav.subView) nav.closeSubView();
        else if (nav.filesDetailJobId) nav.closeFileDetail();
        return;
      }
      if (isDebugToggle(e)) {
        e.preventDefault();
        const store = settingsStore.getState();
        void store.updateSetting("debug_mode", !(store.settings?.debug_mode ?? false));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [nav]);

  const detailOpen = nav.tab === "files" && !!nav.filesDetailJobId && jobs.some((j) => j.id === nav.filesDetailJobId);
  let content: JSX.Element;
  let pageKey: string;
  if (nav.subView) {
    content = nav.subView === "models" ? <ModelsView /> : <DebugView />;
    pageKey = `sub:${nav.subView}`;
  } else {
    const View = TAB_VIEWS[nav.tab];
    content = <View />;
    pageKey = detailOpen ? `job:${nav.filesDetailJobId}` : `tab:${nav.tab}`;
  }
  const fills = homeSurface || detailOpen;

  // The content area is one scroller for every page: each page opens at its top, not where the last one
  // was left.
  const scroller = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [pageKey]);

  return (
    <div
      className="app-root shell"
      dir={languageDirection(i18n.language)}
      data-app-view={nav.tab === "home" ? "home" : "settings"}
    >
      <TopBar />
      <PageHeader />
      <main ref={scroller} className={`shell-content${fills ? " shell-content-fill" : ""}`} data-page={pageKey}>
        <div key={pageKey} className={homeSurface ? "page-enter-home" : "page-enter"}>
          {content}
        </div>
      </main>
    </div>
  );
}
