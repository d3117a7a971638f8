// What still stops dictation while the shell is shown: no usable model, no dictation shortcut, or (where
// the system keeps a consent for it) no microphone access. While a permission blocks, it is checked again
// every two seconds and whenever the window comes back, so the warning goes away by itself once the user
// has allowed access.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { commands } from "../bindings";
import { currentWindow } from "../bridge/window";
import { subscribeWhileMounted } from "../bridge/subscription";
import { errorText } from "../lib/errors";
import { platformName } from "../lib/platform";
import { useModelStore } from "../stores/modelStore";
import { useSettingsStore } from "../stores/settingsStore";
import { microphoneAllowed } from "../views/onboarding/PermissionsStep";

export type ReadinessIssue = "no_model" | "no_hotkey" | "accessibility" | "microphone";

export const PERMISSION_RECHECK_MS = 2000;

export interface HomeReadiness {
  issues: ReadinessIssue[];
  isReady: boolean;
  permissionsChecked: boolean;
  checksMicrophone: boolean;
  hasMicrophone: boolean;
  requestAccessibility(): Promise<void>;
  requestMicrophone(): Promise<void>;
  refreshPermissions(): Promise<void>;
  pushToTalk: boolean;
  hotkeyBinding: string | null;
}

export interface ReadinessInput {
  modelsInitialized: boolean;
  models: readonly { id: string; is_downloaded: boolean }[];
  currentModel: string;
  hotkeyBinding: string | null | undefined;
  permissionsChecked: boolean;
  checksMicrophone: boolean;
  hasMicrophone: boolean;
}

export function readinessIssues(r: ReadinessInput): ReadinessIssue[] {
  const issues: ReadinessIssue[] = [];
  // A selection that names a model which is not on disk (deleted meanwhile) cannot dictate either.
  if (r.modelsInitialized && !r.models.some((m) => m.id === r.currentModel && m.is_downloaded)) issues.push("no_model");
  if (!r.hotkeyBinding?.trim()) issues.push("no_hotkey");
  if (r.checksMicrophone && r.permissionsChecked && !r.hasMicrophone) issues.push("microphone");
  return issues;
}

const ReadinessContext = createContext<HomeReadiness | null>(null);

export function HomeReadinessProvider({ children }: { children: ReactNode }) {
  // Only Windows keeps a microphone consent the program can read and send the user to; keyboard access
  // needs no grant on the platforms the program runs on.
  const checksMicrophone = platformName() === "windows";
  const [permissionsChecked, setPermissionsChecked] = useState(!checksMicrophone);
  const [hasMicrophone, setHasMicrophone] = useState(!checksMicrophone);
  const gone = useRef(false);

  const modelsInitialized = useModelStore((s) => s.initialized);
  const models = useModelStore((s) => s.models);
  const currentModel = useModelStore((s) => s.currentModel);
  const pushToTalk = useSettingsStore((s) => s.settings?.push_to_talk ?? false);
  const hotkeyBinding = useSettingsStore((s) => s.settings?.bindings?.transcribe?.current_binding ?? null);

  const refreshPermissions = useCallback(async () => {
    if (checksMicrophone) {
      try {
        const status = await commands.getWindowsMicrophonePermissionStatus();
        if (!gone.current) setHasMicrophone(microphoneAllowed(status));
      } catch (e) {
        console.error("Failed to check platform permissions:", errorText(e));
      }
    }
    if (!gone.current) setPermissionsChecked(true);
  }, [checksMicrophone]);

  const requestMicrophone = useCallback(async () => {
    if (!checksMicrophone) return;
    try {
      const answer = await commands.openMicrophonePrivacySettings();
      if (answer.status === "error") throw answer.error;
    } catch (e) {
      console.error("Failed to request microphone permission:", errorText(e));
    }
    await refreshPermissions();
  }, [checksMicrophone, refreshPermissions]);

  const requestAccessibility = useCallback(async () => undefined, []);

  useEffect(() => {
    gone.current = false;
    void refreshPermissions();
    return () => {
      gone.current = true;
    };
  }, [refreshPermissions]);

  const blocked = permissionsChecked && checksMicrophone && !hasMicrophone;
  useEffect(() => {
    if (!blocked) return;
    let checking = false;
    // A check waits for the one before it, so a slow answer never stacks up requests.
    const check = () => {
      if (checking) return;
      checking = true;
      void refreshPermissions().finally(() => (checking = false));
    };
    const timer = setInterval(check, PERMISSION_RECHECK_MS);
    const onVisible = () => {
      if (document.visibilityState === "visible") check();
    };
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener("focus", check);
    const endShellFocus = subscribeWhileMounted(
      () => currentWindow().onFocusChanged((e) => (e.payload ? check() : undefined)),
      "Failed to subscribe to window focus events:",
    );
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("focus", check);
      endShellFocus();
    };
  }, [blocked, refreshPermissions]);

  const value = useMemo<HomeReadiness>(() => {
    const issues = readinessIssues({ modelsInitialized, models, currentModel, hotkeyBinding, permissionsChecked, checksMicrophone, hasMicrophone });
    return {
      issues,
      isReady: issues.length === 0,
      permissionsChecked,
      checksMicrophone,
      hasMicrophone,
      requestAccessibility,
      requestMicrophone,
      refreshPermissions,
      pushToTalk,
      hotkeyBinding: hotkeyBinding?.trim() ? hotkeyBinding : null,
    };
  }, [modelsInitialized, models, currentModel, hotkeyBinding, permissionsChecked, checksMicrophone, hasMicrophone, requestAccessibility, requestMicrophone, refreshPermissions, pushToTalk]);

  return <ReadinessContext.Provider value={value}>{children}</ReadinessContext.Provider>;
}

export function useHomeReadiness(): HomeReadiness {
  const readiness = useContext(ReadinessContext);
  if (!readiness) throw new Error("useHomeReadiness must be used within HomeReadinessProvider");
  return readiness;
}
