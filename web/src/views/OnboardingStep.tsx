// A first-run step's place until the onboarding pages land: the step's title and a way on.
import { useTranslation } from "react-i18next";
import { PRODUCT_NAME } from "../constants";
import { ArrowRight } from "lucide-react";
import { Button } from "../components/ui/Button";

export type StepId = "accessibility" | "model" | "ready";

const NEXT: Record<StepId, string> = {
  accessibility: "onboarding.steps.model",
  model: "onboarding.steps.ready",
  ready: "onboarding.ready.openApp",
};

const TITLES: Record<StepId, string> = {
  accessibility: "onboarding.steps.permissions",
  model: "onboarding.steps.model",
  ready: "onboarding.steps.ready",
};

export function OnboardingStep({ step, onComplete }: { step: StepId; onComplete(): void }) {
  const { t } = useTranslation();
  return (
    <div className="onboarding first-run-enter" data-step={step}>
      <h1 className="onboarding-product">{PRODUCT_NAME}</h1>
      <p className="muted">{t("onboarding.subtitle")}</p>
      <h2 className="view-title">{t(TITLES[step])}</h2>
      <Button variant="primary" onClick={onComplete} data-testid="onboarding-next">
        {t(NEXT[step])}
        <ArrowRight size={16} aria-hidden />
      </Button>
    </div>
  );
}
