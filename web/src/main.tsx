import "./styles/main.css";
import { App } from "./app/App";
import { syncWindowChrome } from "./lib/windowChrome";
import { markPlatform, mountPage } from "./pages/start";
import { modelStore } from "./stores/modelStore";

// Start order: platform mark, frame colours, the model store's start, then the root.
markPlatform();
syncWindowChrome("standard");
void modelStore.getState().initialize();
mountPage(<App />);
