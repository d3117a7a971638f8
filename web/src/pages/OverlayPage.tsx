import { useCallback } from "react";
import { commands } from "../bindings";
import { PRODUCT_NAME } from "../constants";
import { BridgeStatus } from "./BridgeStatus";

export function OverlayPage() {
  const call = useCallback(() => commands.isPortable(), []);
  return (
    <main className="overlay">
      <span id="product-name">{PRODUCT_NAME}</span>
      <BridgeStatus call={call} event="show-overlay" />
    </main>
  );
}
