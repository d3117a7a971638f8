// Whether the top bar warns that setup is needed: no downloaded model is selected yet.
import { useModelStore } from "../stores/modelStore";

export function useSetupNeeded(): boolean {
  return useModelStore((s) => {
    if (s.loading) return false;
    return !s.models.some((m) => m.id === s.currentModel && m.is_downloaded);
  });
}
