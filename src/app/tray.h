#pragma once
// The application's tray icon: the icon for each dictation state in the variant that suits the theme,
// the tooltip, the menu in the interface language, and showing or hiding the icon. Callable from any
// thread; the tray work is carried out on the main thread in the order of the calls.
#include "shellkit/shell.h"
#include "shellkit/tray_icon.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmar {

enum class TrayIconState : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2 };

// "resources/tray_<state>.png", or its "_dark" variant when the main window's theme reads light.
std::string tray_icon_resource(TrayIconState state, std::optional<shellkit::Theme> main_window_theme);

// (open label, quit label) for a locale: the whole locale, then its language part, then "en".
std::pair<std::string, std::string> tray_label(const std::optional<std::string>& locale);

// "Velmar v<version>".
std::string tray_tooltip();

// The tray icon as application state.
struct AppTray {
  std::unique_ptr<shellkit::TrayIcon> icon;
};

// Creates the tray icon with the idle icon and the given handlers (main thread).
base::Result<std::shared_ptr<AppTray>> create_app_tray(shellkit::Shell& shell,
                                                       std::function<void(const shellkit::TrayIconEvent&)> on_icon,
                                                       std::function<void(const std::string&)> on_menu);

void change_tray_icon(shellkit::Shell& shell, TrayIconState state);
// `language` absent: the interface language of the settings.
void update_tray_menu(shellkit::Shell& shell, const std::optional<std::string>& language);
void set_tray_visibility(shellkit::Shell& shell, bool visible);

}  // namespace velmar
