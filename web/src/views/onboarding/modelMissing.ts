// Whether the first run ends without a usable model (the user chose to pick one later).
import { useModelStore } from "../../stores/modelStore";

export function useModelMissing(): boolean {
  return useModelStore((s) => !s.currentModel || !s.models.some((m) => m.id === s.currentModel && m.is_downloaded));
}
