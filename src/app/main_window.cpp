/*
 * Holds the main window's life from its configuration to the decision between hiding and quitting.
 * The decisions are plain functions of their arguments, while the functions around them gather
 * settings, flags and tray state and carry out the result. Window work is moved to the main
 * thread: showing is queued there, and hiding waits for its status. Windows are looked up by label
 * at the moment of use, so a window that has gone is reported or skipped instead of being reached
 * through an old pointer.
 */
#include "app/main_window.h"

#include "app/cli.h"
#include "app/tray.h"
#include "app/window_chrome.h"
#include "base/ascii_text.h"
#include "base/log.h"
#include "shortcuts/shortcuts.h"
#include "shellkit/main_thread.h"
#include "shellkit/web/navigation.h"

namespace velmar {
namespace {

auto logger() { return base::log::get("velmar_lib"); }

std::string quoted_labels(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (size_t i = 0; i < labels.size(); ++i) out += (i ? ", \"" : "\"") + labels[i] + "\"";
  return out + "]";
}

}  // namespace

shellkit::WindowConfig main_window_config(const PathEnvironment& env) {
  shellkit::WindowConfig config;
  config.label = kMainWindowLabel;
  config.url = shellkit::web::page_url("/");
  config.title = "Velmar";
  config.width = 560;
  config.height = 640;
  config.resizable = false;
  config.maximizable = false;
  // Created hidden, so that nothing appears before the start-up decision or the page load shows
  // it.
  config.visible = false;
  config.centered = true;
  config.data_dir = webview_data_dir(env);
  return config;
}

bool should_show_main_window_at_start(const StartupSettings& settings, const StartupFlags& flags, bool forced) {
  // Forced onboarding and no_tray override a hidden start: with the tray icon on and start_hidden
  // set, the result is false, and setting no_tray turns it to true.
  return !settings.show_tray_icon || !(flags.start_hidden || settings.start_hidden) || forced || flags.no_tray;
}

bool onboarding_forced(bool any_model_downloaded, int locations,
                       const std::function<std::optional<std::string>(int)>& read_consent) {
  // Without a downloaded model the consent values are not read at all.
  if (!any_model_downloaded) return false;
  bool denied = false;
  // Every location is read before the answer is formed.
  for (int i = 0; i < locations; ++i) {
    auto value = read_consent(i);
    // A place without a value counts neither as consent nor as denial.
    if (!value) continue;
    denied = denied || base::ascii::lower(*value) == "deny";
  }
  if (denied) logger()->info("Windows microphone permissions are denied; forcing main window visible for onboarding");
  return denied;
}

bool should_force_show_main_window(shellkit::Shell&) {
  // The model catalogue decides once it exists; this system reports no microphone consent values, so
  // the onboarding is never forced here.
  constexpr bool kAnyModelDownloaded = false;
  return onboarding_forced(kAnyModelDownloaded, 3, [](int) { return std::optional<std::string>(); });
}

CloseOutcome close_outcome(bool show_tray_icon, bool no_tray, bool tray_host) {
  // The user's own choice is tested before the tray host, so QuitWithoutTray, which logs a
  // warning, arises just when a tray was wanted but none can show the icon.
  if (!show_tray_icon || no_tray) return CloseOutcome::Quit;
  return tray_host ? CloseOutcome::Hide : CloseOutcome::QuitWithoutTray;
}

bool tray_host_present(shellkit::Shell& shell) {
  // The tray state may be absent, its icon may be missing, or no host may display it; each case
  // counts as no tray.
  auto tray = shell.state().try_get<AppTray>();
  return tray && tray->icon && tray->icon->has_host();
}

void show_main_window(shellkit::Shell& shell) {
  // The task may run after this function has returned, so the shell, captured by reference, must
  // still exist then.
  shellkit::run_on_main([&shell] {
    auto* main = shell.window(kMainWindowLabel);
    if (!main) {
      logger()->error("Main window not found. Webview labels: {}", quoted_labels(shell.window_labels()));
      return;
    }
    // A failed step is logged and the next still runs, so a window that cannot be unminimized is
    // still shown. Focus comes last because a hidden window cannot take it.
    if (auto done = main->unminimize(); !done) logger()->error("Failed to unminimize webview window: {}", done.error());
    if (auto done = main->show(); !done) logger()->error("Failed to show webview window: {}", done.error());
    if (auto done = main->set_focus(); !done) logger()->error("Failed to focus webview window: {}", done.error());
  });
}

void show_main_window_once_loaded(shellkit::Shell& shell, std::chrono::milliseconds limit) {
  auto* main = shell.window(kMainWindowLabel);
  // With no window to wait for, the call goes straight on to log the error with the known labels.
  if (!main) return show_main_window(shell);
  // Runs up to twice, on page load and at the time limit. Whichever comes second finds the window
  // already shown and leaves it alone, so a window hidden in between does not pop up again.
  auto show_if_unshown = [&shell] {
    auto* window = shell.window(kMainWindowLabel);
    if (window && !window->has_been_shown()) show_main_window(shell);
  };
  main->when_loaded(show_if_unshown);
  shellkit::run_on_main_after(limit, show_if_unshown);
}

base::Status hide_main_window(shellkit::Shell& shell) {
  return shellkit::call_on_main([&shell]() -> base::Status {
    auto* main = shell.window(kMainWindowLabel);
    if (!main) return base::err("Main window not found");
    // On failure the shortcut module is not told, since the window may still be visible.
    if (auto done = main->hide(); !done) return base::err("Failed to hide window: " + done.error());
    if (auto shortcuts = shell.state().try_get<shortcut::Shortcuts>()) shortcuts->on_main_window_hidden();
    return base::ok_status();
  });
}

void on_window_event(shellkit::Shell& shell, shellkit::WebWindow&, shellkit::WindowEvent& event) {
  switch (event.kind()) {
    case shellkit::WindowEventKind::CloseRequested: {
      // Settings are fetched for each close request, so a tray setting changed while running
      // counts at the next close.
      auto settings = current_settings(shell);
      auto args = shell.state().try_get<CliArgs>();
      bool no_tray = args && args->no_tray;
      switch (close_outcome(settings.show_tray_icon, no_tray, tray_host_present(shell))) {
        case CloseOutcome::Hide:
          // The close is stopped before hiding is tried, so the window survives even when hiding
          // fails and can be shown again later.
          event.prevent_close();
          if (auto hidden = hide_main_window(shell); !hidden)
            logger()->error("Failed to hide main window: {}", hidden.error());
          break;
        case CloseOutcome::QuitWithoutTray:
          logger()->warn(
              "No system tray to keep running in (no StatusNotifier watcher, no X system tray): closing "
              "the main window quits");
          shell.exit(0);
          break;
        case CloseOutcome::Quit:
          shell.exit(0);
          break;
      }
      break;
    }
    case shellkit::WindowEventKind::ThemeChanged:
      // A new theme may have repainted the window's background: the surface colour is put back, and the
      // tray icon's set follows the theme.
      if (auto* main = shell.window(kMainWindowLabel)) sync_window_chrome(*main, WindowChromeSurface::Standard);
      change_tray_icon(shell, TrayIconState::Idle);
      break;
    default:
      break;
  }
}

void handle_tray_icon_event(shellkit::Shell& shell, const shellkit::TrayIconEvent& event) {
  if (event.kind == shellkit::TrayIconEventKind::DoubleClick && event.button == shellkit::MouseButton::Left)
    show_main_window(shell);
}

void handle_tray_menu_event(shellkit::Shell& shell, const std::string& item_id) {
  // These ids must match those given to the menu's items; other ids are ignored.
  if (item_id == "open")
    show_main_window(shell);
  else if (item_id == "quit")
    shell.exit(0);
}

}  // namespace velmar
