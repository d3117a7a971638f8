// One first-run page: the product, the step indicator and the step's own content.
import { useTranslation } from "react-i18next";
import { PRODUCT_NAME } from "../constants";
import { Check } from "lucide-react";
import { useModelMissing } from "./onboarding/modelMissing";
import { ModelStep } from "./onboarding/ModelStep";
import { PermissionsStep } from "./onboarding/PermissionsStep";
import { ReadyStep } from "./onboarding/ReadyStep";

export type StepId = "accessibility" | "model" | "ready";

const STEPS: Array<[StepId, string]> = [
  ["accessibility", "permissions"],
  ["model", "model"],
  ["ready", "ready"],
];

function StepIndicator({ step }: { step: StepId }) {
  const { t } = useTranslation();
  const modelMissing = useModelMissing();
  const current = STEPS.findIndex(([id]) => id === step);
  return (
    <ol className="step-indicator">
      {STEPS.map(([id, label], i) => {
        // The model step counts as done on the last page only when a model was really chosen.
        const done = (i < current || step === "ready") && !(id === "model" && modelMissing);
        return (
          <li key={id} className={`step${done ? " step-done" : ""}${i === current ? " step-current" : ""}`}>
            <span className="step-number">{done ? <Check size={12} aria-hidden /> : i + 1}</span>
            <span className="step-label">{t(`onboarding.steps.${label}`)}</span>
          </li>
        );
      })}
    </ol>
  );
}

export function OnboardingStep({ step, onComplete }: { step: StepId; onComplete(): void }) {
  const { t } = useTranslation();
  return (
    <div className="onboarding first-run-enter" data-step={step}>
      <h1 className="onboarding-product">{PRODUCT_NAME}</h1>
      <StepIndicator step={step} />
      <p className="muted">{t("onboarding.subtitle")}</p>
      {step === "model" && <ModelStep onComplete={onComplete} />}
      {step === "ready" && <ReadyStep onComplete={onComplete} />}
      {step === "accessibility" && <PermissionsStep onComplete={onComplete} />}
    </div>
  );
}
