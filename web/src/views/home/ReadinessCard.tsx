// What still stops dictation, each with the way to fix it. The dictation shortcut is set with the home
// toolbar's control (the settings hold no row for it), so its action is handed in by the home view.
import { useTranslation } from "react-i18next";
import { useShellNavigation } from "../../app/navigation";
import { useHomeReadiness, type ReadinessIssue } from "../../app/readiness";
import { Alert } from "../../components/ui/Alert";
import { Button } from "../../components/ui/Button";

const ISSUE_TEXT: Record<ReadinessIssue, string> = {
  no_model: "home.readiness.noModel",
  no_hotkey: "home.readiness.noHotkey",
  accessibility: "home.readiness.accessibility",
  microphone: "home.readiness.microphone",
};

export function ReadinessCard({ compact = false, onSetShortcut }: { compact?: boolean; onSetShortcut(): void }) {
  const { t } = useTranslation();
  const nav = useShellNavigation();
  const readiness = useHomeReadiness();
  if (readiness.issues.length === 0) return null;

  const action = (issue: ReadinessIssue): [string, () => void] => {
    switch (issue) {
      case "no_model":
        return ["home.readiness.openSettings", () => nav.setTab("settings")];
      case "no_hotkey":
        return ["home.readiness.setShortcut", onSetShortcut];
      case "accessibility":
        return ["accessibility.openSettings", () => void readiness.requestAccessibility()];
      case "microphone":
        return ["home.readiness.openMicrophone", () => void readiness.requestMicrophone()];
    }
  };

  return (
    <Alert variant="warning" title={t("home.readiness.title")} compact={compact}>
      <ul className="plain-list readiness-list" data-testid="readiness">
        {readiness.issues.map((issue) => {
          const [label, run] = action(issue);
          return (
            <li key={issue} className="readiness-row" data-issue={issue}>
              <span>{t(ISSUE_TEXT[issue])}</span>
              <Button variant="secondary" size="sm" onClick={run}>
                {t(label)}
              </Button>
            </li>
          );
        })}
      </ul>
    </Alert>
  );
}
