import "./styles/main.css";
import { MainPage } from "./pages/MainPage";
import { startPage } from "./pages/start";

startPage(<MainPage />);
