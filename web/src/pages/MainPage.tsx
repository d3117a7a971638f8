import { useCallback, useEffect, useState } from "react";
import { invoke } from "../bridge/core";
import { commands } from "../bindings";
import { FALLBACK_VERSION, PRODUCT_NAME } from "../constants";
import { BridgeStatus } from "./BridgeStatus";

export function MainPage() {
  const [version, setVersion] = useState(FALLBACK_VERSION);
  useEffect(() => {
    invoke<string>("shellkit:app.version").then(setVersion, () => setVersion(FALLBACK_VERSION));
  }, []);
  const call = useCallback(() => commands.isPortable(), []);
  return (
    <main>
      <header data-shellkit-drag-region="true">
        <h1 id="product-name" aria-label={PRODUCT_NAME}>
          {PRODUCT_NAME}
        </h1>
        <span id="version">{version}</span>
      </header>
      <BridgeStatus call={call} event="history-update-payload" />
    </main>
  );
}
