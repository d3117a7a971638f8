import "../styles/overlay.css";
import { OverlayPage } from "../pages/OverlayPage";
import { startPage } from "../pages/start";

startPage(<OverlayPage />);
