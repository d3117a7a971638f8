import "./styles/main.css";
import { App, startCheck } from "./app/App";
import { syncWindowChrome } from "./lib/windowChrome";
import { markPlatform, mountPage } from "./pages/start";
import { modelStore } from "./stores/modelStore";

// Start order: platform mark, frame colours, the model store's start, then the root once its start check
// has answered (the page shows nothing until then).
markPlatform();
syncWindowChrome("standard");
void modelStore.getState().initialize();
void startCheck().then((start) => mountPage(<App start={start} />));
