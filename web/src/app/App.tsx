// The main page's root: decides at start between the first-run steps and the shell, and owns the
// notification area and the error-event toasts for the page's whole life.
import { useEffect, useRef, useState } from "react";
import { commands } from "../bindings";
import { languageDirection, useInterfaceLanguage } from "../i18n";
import { platformName } from "../lib/platform";
import { settingsStore } from "../stores/settingsStore";
import { useSettings } from "../stores/useSettings";
import { Toaster } from "../components/ui/Toaster";
import { TooltipProvider } from "../components/ui/Tooltip";
import { OnboardingStep, type StepId } from "../views/OnboardingStep";
import { AppShell } from "./AppShell";
import { useBackendErrorToasts } from "./errorToasts";
import { ShellNavigationProvider } from "./navigation";
import { HomeReadinessProvider } from "./readiness";

export type Step = StepId | "done";

// Which step the first run starts with; no stored flag: every start decides anew.
export async function startCheck(): Promise<{ step: Step; hasModel: boolean }> {
  try {
    const answer = await commands.hasAnyModelsAvailable();
    const hasModel = answer.status === "ok" && answer.data === true;
    if (!hasModel) return { step: "accessibility", hasModel };
    if (platformName() === "windows") {
      try {
        const status = await commands.getWindowsMicrophonePermissionStatus();
        if (status.supported && status.overall_access === "denied") {
          await commands
            .showMainWindowCommand()
            .catch((e: unknown) => console.error("Failed to show main window for permission onboarding:", e));
          return { step: "accessibility", hasModel };
        }
      } catch (e) {
        console.error("Failed to check Windows microphone permissions:", e);
      }
    }
    return { step: "done", hasModel };
  } catch (e) {
    console.error("Failed to check onboarding status:", e);
    return { step: "accessibility", hasModel: false };
  }
}

export function nextStep(step: Step, hasModel: boolean): Step {
  if (step === "accessibility") return hasModel ? "done" : "model";
  if (step === "model") return "ready";
  return "done";
}

export type StartCheck = Awaited<ReturnType<typeof startCheck>>;

// `start` is the start check's answer: the page mounts the root only once it has it, so the first render
// already shows the right view (onboarding or the shell) and nothing is shown before.
export function App({ start }: { start: StartCheck }) {
  const language = useInterfaceLanguage();
  useSettings();
  useBackendErrorToasts();
  const [step, setStep] = useState<Step>(start.step);
  const hasModel = start.hasModel;
  const initialized = useRef(false);

  useEffect(() => {
    if ((step !== "ready" && step !== "done") || initialized.current) return;
    initialized.current = true;
    Promise.all([commands.initializeEnigo(), commands.initializeShortcuts()]).catch((e: unknown) =>
      console.error("Failed to initialize:", e),
    );
    void settingsStore.getState().refreshAudioDevices();
    void settingsStore.getState().refreshOutputDevices();
  }, [step]);

  if (step !== "done") {
    return (
      <TooltipProvider>
        <div className="app-root first-run" dir={languageDirection(language)}>
          <OnboardingStep step={step} onComplete={() => setStep(nextStep(step, hasModel))} />
          <Toaster />
        </div>
      </TooltipProvider>
    );
  }
  return (
    <TooltipProvider>
      <ShellNavigationProvider>
        <HomeReadinessProvider>
          <AppShell />
        </HomeReadinessProvider>
        <Toaster />
      </ShellNavigationProvider>
    </TooltipProvider>
  );
}
