// The home tab: what dictation is doing now with the controls needed before dictating, and the recent
// dictations below it.
import { useRef, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { Mic } from "lucide-react";
import { commands } from "../bindings";
import { useAppActivity, type AppActivity } from "../app/useAppActivity";
import { useShellNavigation } from "../app/navigation";
import { useHomeReadiness } from "../app/readiness";
import { formatShortcut } from "../lib/shortcut";
import { StatusDot, type DotState } from "../components/ui/StatusDot";
import { Dropdown } from "../components/settings/Dropdown";
import { SwitchControl } from "../components/settings/ToggleSwitch";
import { deviceOptions, selectedDevice } from "../components/settings/DevicePicker";
import { Tooltip } from "../components/ui/Tooltip";
import { useModelStore } from "../stores/modelStore";
import { useSettings } from "../stores/useSettings";
import { ShortcutInput } from "../components/shortcut/ShortcutInput";
import { ReadinessCard } from "./home/ReadinessCard";
import { LevelMeter } from "./home/LevelMeter";
import { RecentList } from "./home/RecentList";
import { useRecentHistory, useWordsToday } from "./home/recentHistory";
import { StoreError } from "./StoreError";

function dotState(activity: AppActivity, ready: boolean): DotState {
  if (activity === "recording") return "recording";
  return activity !== "idle" || !ready ? "busy" : "idle";
}

export function HomeView() {
  const { t } = useTranslation();
  const activity = useAppActivity();
  const readiness = useHomeReadiness();
  const ready = readiness.isReady;
  // Without a model (or keyboard access) nothing can be dictated, so the card and a disabled toolbar say so.
  const blocked = readiness.issues.includes("no_model") || readiness.issues.includes("accessibility");
  const shortcutSlot = useRef<HTMLSpanElement>(null);
  const { settings, error: settingsError } = useSettings();
  const models = useModelStore((s) => s.models);
  const currentModel = useModelStore((s) => s.currentModel);
  const modelError = useModelStore((s) => s.error);
  const current = models.find((m) => m.id === currentModel);
  const history = useRecentHistory();
  const hotkey = formatShortcut(settings?.bindings?.transcribe?.current_binding);
  const ptt = settings?.push_to_talk ?? false;

  const status =
    activity === "idle" ? (ready ? t("home.status.ready") : t("sidebar.header.setupNeeded")) : t(`status.${activity}`);
  const hint = !hotkey
    ? t("home.hint.noHotkey")
    : ready
      ? t(ptt ? "home.hint.readyPushToTalk" : "home.hint.readyToggle", { hotkey })
      : t(ptt ? "home.hint.pushToTalk" : "home.hint.toggle", { hotkey });

  return (
    <div className="view view-home" data-view="home">
      {blocked && <ReadinessCard compact onSetShortcut={() => startShortcutCapture(shortcutSlot.current)} />}
      <div className={`home-status home-status-${activity}`} data-activity={activity}>
        <StatusDot state={dotState(activity, ready)} />
        <div className="home-status-text">
          <h2 className="home-title">{status}</h2>
          {activity === "idle" && <p className="muted home-hint">{hint}</p>}
        </div>
        {activity === "recording" ? (
          <button type="button" className="btn btn-danger btn-sm" data-testid="stop-recording" onClick={() => void commands.finishRecording()}>
            {t("home.hero.stopRecording")}
          </button>
        ) : (
          ready && <WordsToday />
        )}
      </div>
      <HomeToolbar blocked={blocked} activity={activity} shortcutSlot={shortcutSlot} />
      <p className="muted" data-testid="home-model">
        {t("home.cards.modelLabel")}: {current ? current.name : t("status.noModel")}
      </p>
      <StoreError error={settingsError} />
      <StoreError error={modelError} />
      <div className="home-recent">
        <RecentList entries={history.entries} loading={history.loading} hotkey={hotkey} remove={history.remove} />
      </div>
    </div>
  );
}

// The readiness card's way to a missing shortcut: the toolbar's control, focused and already recording.
function startShortcutCapture(slot: HTMLElement | null) {
  const keycap = slot?.querySelector<HTMLButtonElement>("button.shortcut-keycap");
  if (!keycap || keycap.disabled) return;
  keycap.scrollIntoView({ block: "nearest" });
  keycap.focus();
  keycap.click();
}

function WordsToday() {
  const { t } = useTranslation();
  const nav = useShellNavigation();
  const words = useWordsToday();
  return (
    <button type="button" className="home-words" data-testid="words-today" onClick={() => nav.setTab("stats")}>
      <span className="home-words-value">{words ?? "—"}</span>
      <span className="muted home-words-label">{t("historyOverview.wordsToday")}</span>
    </button>
  );
}

// Microphone, recording mode and the dictation shortcut, disabled while dictation runs. Missing setup
// disables the microphone and the mode but not the shortcut: setting it is part of the setup.
function HomeToolbar({ blocked, activity, shortcutSlot }: { blocked: boolean; activity: AppActivity; shortcutSlot: RefObject<HTMLSpanElement> }) {
  const { t } = useTranslation();
  const s = useSettings();
  const waiting = s.isLoading || s.audioDevices.length === 0;
  const ptt = s.settings?.push_to_talk ?? false;
  const pttBusy = s.isUpdating("push_to_talk");
  const busy = activity !== "idle";
  const recording = activity === "recording";
  const disabled = blocked || busy;
  return (
    <div className="home-toolbar" role="toolbar" aria-label={t("home.footer.toolbar")} aria-disabled={disabled}>
      <Mic size={14} aria-hidden />
      <Dropdown
        options={deviceOptions(s.audioDevices, t("common.default"))}
        selected={selectedDevice(s.settings?.selected_microphone)}
        placeholder={waiting ? t("settings.sound.microphone.loading") : t("settings.sound.microphone.placeholder")}
        disabled={disabled || waiting || recording || s.isUpdating("selected_microphone")}
        label={t("settings.sound.microphone.title")}
        onRefresh={() => void s.refreshAudioDevices()}
        onSelect={(value) => void s.updateSetting("selected_microphone", value)}
      />
      {(recording || s.settings?.always_on_microphone) && <LevelMeter />}
      <span className="home-mode" role="group" aria-label={t("home.mode.label")}>
        <span className="muted">{t("home.mode.pttShort")}</span>
        <Tooltip content={t(ptt ? "home.mode.pushToTalk" : "home.mode.toggle")}>
          <span>
            <SwitchControl
              checked={ptt}
              busy={pttBusy}
              disabled={disabled}
              label={t("home.mode.label")}
              onChange={(next) => {
                if (!disabled && !pttBusy && next !== ptt) void s.updateSetting("push_to_talk", next);
              }}
            />
          </span>
        </Tooltip>
      </span>
      <span className="home-toolbar-dot" aria-hidden>
        ·
      </span>
      <span ref={shortcutSlot} className="home-shortcut">
        <ShortcutInput bindingId="transcribe" variant="toolbar" disabled={busy} />
      </span>
    </div>
  );
}
