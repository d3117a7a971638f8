import "./styles/main.css";
import { App, startCheck } from "./app/App";
import { syncWindowChrome } from "./lib/windowChrome";
import { markPlatform, mountPage } from "./pages/start";
import { modelStore } from "./stores/modelStore";

// Start order: platform mark, frame colours, the model store's start, then the root (whose start check is
// sent before it first renders).
markPlatform();
syncWindowChrome("standard");
void modelStore.getState().initialize();
mountPage(<App start={startCheck()} />);
