#pragma once
// The main window "main": its attributes, when it is shown at start, showing and hiding it, the window
// events (close and theme) and the tray icon's handlers.
#include "base/data_dir.h"
#include "app/startup_settings.h"
#include "shellkit/shell.h"
#include "shellkit/tray_icon.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velmar {

inline constexpr const char* kMainWindowLabel = "main";

// The page "/", 560 x 640, fixed, centred, hidden, titled "Velmar"; its profile in the portable root's
// "webview".
shellkit::WindowConfig main_window_config(const PathEnvironment& env);

// The command-line flags the start-up keeps for the visibility decision.
struct StartupFlags {
  bool start_hidden = false;
  bool no_tray = false;
  bool debug = false;
};

// Shown unless the tray icon is in use and the user asked to start hidden (option or setting), with
// neither the forced onboarding nor the option "no-tray".
bool should_show_main_window_at_start(const StartupSettings& settings, const StartupFlags& flags, bool forced);

// Whether the onboarding must be forced into view: a model is downloaded and a microphone consent value
// (read in order by `read_consent` for each of `locations` places) says "deny" in any letter case.
bool onboarding_forced(bool any_model_downloaded, int locations,
                       const std::function<std::optional<std::string>(int)>& read_consent);
bool should_force_show_main_window(shellkit::Shell& shell);

// What a close request of the main window does: it hides the window while the tray icon is in use and a
// tray can show it; otherwise the process ends, since nothing would be left to bring the window back.
enum class CloseOutcome { Hide, QuitWithoutTray, Quit };
CloseOutcome close_outcome(bool show_tray_icon, bool no_tray, bool tray_host);
// Main thread. Whether a tray can show the registered tray icon now.
bool tray_host_present(shellkit::Shell& shell);

// From any thread. Failures are logged.
void show_main_window(shellkit::Shell& shell);
// Main thread. Shows the main window once its page has loaded, so that it maps with the page drawn instead
// of blank, or once `limit` has passed, so that a stalled page does not keep it hidden. Nothing happens when
// the window has been shown by then in another way.
void show_main_window_once_loaded(shellkit::Shell& shell, std::chrono::milliseconds limit);
// From any thread; waits for the main thread.
base::Status hide_main_window(shellkit::Shell& shell);

// Main thread, for every window event.
void on_window_event(shellkit::Shell& shell, shellkit::WebWindow& window, shellkit::WindowEvent& event);
void handle_tray_icon_event(shellkit::Shell& shell, const shellkit::TrayIconEvent& event);
void handle_tray_menu_event(shellkit::Shell& shell, const std::string& item_id);

}  // namespace velmar
