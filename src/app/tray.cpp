/*
 * Creates the tray icon and later changes its picture, tooltip, menu and visibility. The changing
 * functions go through with_tray, which moves the work to the main thread and looks the icon up
 * there, so a call without a registered tray does nothing. Pictures follow the dictation state and
 * the main window's theme, and labels follow the locale.
 */
#include "app/tray.h"

#include "base/data_dir.h"
#include "app/startup_settings.h"
#include "base/log.h"
#include "shellkit/main_thread.h"
#include "velmar_version.h"

#include <map>

namespace velmar {
namespace {

const char* const kMainWindow = "main";

// Without a main window the theme is unknown, and tray_icon_resource then picks the plain drawing,
// as it does for a dark theme.
std::optional<shellkit::Theme> main_window_theme(shellkit::Shell& shell) {
  auto* main = shell.window(kMainWindow);
  return main ? main->theme() : std::nullopt;
}

std::filesystem::path resolve_resource(shellkit::Shell& shell, const std::string& relative) {
  auto env = shell.state().try_get<PathEnvironment>();
  return env ? env->executable_dir / relative : std::filesystem::path(relative);
}

// Runs `fn` on the main thread with the registered tray icon, if there is one.
void with_tray(shellkit::Shell& shell, std::function<void(shellkit::TrayIcon&)> fn) {
  // The tray is looked up when the work runs, not when it is asked for. The shell is captured by
  // reference and has to outlive work still waiting, while callers capture their own arguments by
  // value.
  shellkit::run_on_main([&shell, fn = std::move(fn)] {
    auto tray = shell.state().try_get<AppTray>();
    if (tray && tray->icon) fn(*tray->icon);
  });
}

}  // namespace

std::string tray_icon_resource(TrayIconState state, std::optional<shellkit::Theme> theme) {
  static const char* const names[] = {"idle", "recording", "transcribing"};
  // The order of the names has to match the values of TrayIconState; the remainder keeps the index
  // inside the array.
  std::string name = names[static_cast<int>(state) % 3];
  // A light taskbar needs the dark drawing.
  bool dark_variant = theme == shellkit::Theme::Light;
  return "resources/tray_" + name + (dark_variant ? "_dark" : "") + ".png";
}

std::pair<std::string, std::string> tray_label(const std::optional<std::string>& locale) {
  static const std::map<std::string, std::pair<std::string, std::string>> kTranslations = {
      {"en", {"Open Velmar", "Quit"}},
      {"ru", {"Открыть Velmar", "Выйти"}},
  };
  std::string key = locale.value_or("en");
  if (auto found = kTranslations.find(key); found != kTranslations.end()) return found->second;
  // "ru-RU" is not in the table, so it is cut at the first "-" or "_" to "ru". A key without a
  // separator stays whole, misses again and ends at "en". The comparison is case-sensitive.
  std::string language = key.substr(0, key.find_first_of("-_"));
  if (auto found = kTranslations.find(language); found != kTranslations.end()) return found->second;
  return kTranslations.at("en");
}

std::string tray_tooltip() { return std::string("Velmar v") + VELMAR_VERSION; }

base::Result<std::shared_ptr<AppTray>> create_app_tray(shellkit::Shell& shell,
                                                       std::function<void(const shellkit::TrayIconEvent&)> on_icon,
                                                       std::function<void(const std::string&)> on_menu) {
  shellkit::TrayIconOptions options;
  options.id = "velmar";
  options.icon = resolve_resource(shell, tray_icon_resource(TrayIconState::Idle, main_window_theme(shell)));
  options.tooltip = tray_tooltip();
  options.on_icon_event = std::move(on_icon);
  options.on_menu_event = std::move(on_menu);
  auto icon = shellkit::TrayIcon::create(std::move(options));
  // The caller registers the returned AppTray as state; until then with_tray finds no icon to work
  // on.
  if (!icon) return base::err(icon.error());
  auto tray = std::make_shared<AppTray>();
  tray->icon = std::move(icon.value());
  return tray;
}

void change_tray_icon(shellkit::Shell& shell, TrayIconState state) {
  with_tray(shell, [&shell, state](shellkit::TrayIcon& icon) {
    // Errors leave the previous icon and tooltip in place.
    (void)icon.set_icon(resolve_resource(shell, tray_icon_resource(state, main_window_theme(shell))));
    (void)icon.set_tooltip(tray_tooltip());
  });
}

void update_tray_menu(shellkit::Shell& shell, const std::optional<std::string>& language) {
  with_tray(shell, [&shell, language](shellkit::TrayIcon& icon) {
    // Evaluated on the main thread when the work runs, so an absent language takes the setting as
    // it stands then.
    auto locale = language ? language : std::optional<std::string>(current_settings(shell).app_language);
    auto [open, quit] = tray_label(locale);
    (void)icon.set_menu(
        {{"open", open, "", true}, shellkit::TrayMenuItem::separator(), {"quit", quit, "Ctrl+Q", true}});
    (void)icon.set_tooltip(tray_tooltip());
  });
}

void set_tray_visibility(shellkit::Shell& shell, bool visible) {
  with_tray(shell, [visible](shellkit::TrayIcon& icon) {
    auto log = base::log::get("velmar_lib::tray");
    if (auto done = icon.set_visible(visible); done)
      log->info("Tray visibility set to: {}", visible ? "true" : "false");
    else
      log->error("Failed to set tray visibility: {}", done.error());
  });
}

}  // namespace velmar
