/*
 * Copies the few settings start-up needs out of the full record and turns the log level setting
 * into the file log level. Each call of current_settings builds a fresh copy, so callers hold a
 * snapshot.
 */
#include "app/startup_settings.h"

#include "settings/settings_access.h"
#include "settings/settings_store.h"

namespace velmar {

StartupSettings startup_settings_from(const settings::AppSettings& record) {
  StartupSettings s;
  s.show_tray_icon = record.show_tray_icon;
  s.start_hidden = record.start_hidden;
  s.log_level_index = static_cast<std::uint8_t>(record.log_level);
  s.autostart_enabled = record.autostart_enabled;
  s.update_checks_enabled = record.update_checks_enabled;
  s.app_language = record.app_language;
  return s;
}

StartupSettings current_settings(shellkit::Shell& shell) {
  auto store = shell.state().try_get<settings::SettingsStore>();
  return store ? startup_settings_from(settings::get_settings(*store)) : StartupSettings{};
}

std::uint8_t file_log_level_for(const StartupSettings& settings, bool debug_flag) {
  if (debug_flag) return 5;
  // Index 1 (debug) gives 4 and index 4 (error) gives 1; larger indexes are held at 4, so the
  // result stays within 1 to 5.
  return static_cast<std::uint8_t>(5 - std::min<std::uint8_t>(settings.log_level_index, 4));
}

}  // namespace velmar
