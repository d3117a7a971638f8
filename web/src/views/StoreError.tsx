// A store's last failed load, shown inline; the view keeps showing the last good values beside it.
import { Alert } from "../components/ui/Alert";

export function StoreError({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <Alert variant="error" compact>
      {error}
    </Alert>
  );
}
