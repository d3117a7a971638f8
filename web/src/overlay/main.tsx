import "../styles/overlay.css";
import { syncLanguageFromSettings } from "../i18n";
import { syncWindowChrome } from "../lib/windowChrome";
import { mountPage, markPlatform } from "../pages/start";
import { RecordingOverlayView } from "./RecordingOverlayView";

// Start order: platform mark, the language (Russian until it is known), the frame colours, then the view;
// neither asynchronous step is waited for.
markPlatform();
void syncLanguageFromSettings();
syncWindowChrome("standard");
mountPage(<RecordingOverlayView />);
