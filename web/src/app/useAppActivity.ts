// What the dictation pipeline is doing now, as the backend announces it; "idle" until the first event.
import { useEffect, useState } from "react";
import { listen } from "../bridge/core";
import { subscribeWhileMounted } from "../bridge/subscription";

export type AppActivity = "idle" | "recording" | "transcribing" | "processing";
const ACTIVITIES: readonly string[] = ["idle", "recording", "transcribing", "processing"];

export function useAppActivity(): AppActivity {
  const [activity, setActivity] = useState<AppActivity>("idle");
  useEffect(() => {
    return subscribeWhileMounted(
      () =>
        listen<unknown>("app-activity-changed", (e) => {
          if (typeof e.payload === "string" && ACTIVITIES.includes(e.payload)) setActivity(e.payload as AppActivity);
        }),
      "Failed to subscribe to app status events:",
    );
  }, []);
  return activity;
}
