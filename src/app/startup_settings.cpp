#include "app/startup_settings.h"

#include <fstream>

namespace velmar {
namespace {

template <typename T>
void take(const nlohmann::json& record, const char* key, T& field) {
  auto it = record.find(key);
  if (it == record.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) field = it->get<bool>();
  } else {
    if (it->is_string()) field = it->get<std::string>();
  }
}

}  // namespace

StartupSettings startup_settings_from_store(const nlohmann::json& store) {
  StartupSettings s;
  if (!store.is_object()) return s;
  auto record = store.find("settings");
  if (record == store.end() || !record->is_object()) return s;
  take(*record, "show_tray_icon", s.show_tray_icon);
  take(*record, "start_hidden", s.start_hidden);
  take(*record, "autostart_enabled", s.autostart_enabled);
  take(*record, "update_checks_enabled", s.update_checks_enabled);
  take(*record, "app_language", s.app_language);
  std::string level;
  take(*record, "log_level", level);
  static const char* const levels[] = {"trace", "debug", "info", "warn", "error"};
  for (std::uint8_t i = 0; i < 5; ++i)
    if (level == levels[i]) s.log_level_index = i;
  return s;
}

StartupSettings read_startup_settings(const PathEnvironment& env) {
  auto file = resolve_app_data_path(env, "settings_store.json");
  if (!file) return {};
  std::ifstream in(file.value());
  if (!in) return {};
  return startup_settings_from_store(nlohmann::json::parse(in, nullptr, false));
}

StartupSettings current_settings(shellkit::Shell& shell) {
  auto env = shell.state().try_get<PathEnvironment>();
  return env ? read_startup_settings(*env) : StartupSettings{};
}

std::uint8_t file_log_level_for(const StartupSettings& settings, bool debug_flag) {
  if (debug_flag) return 5;
  return static_cast<std::uint8_t>(5 - std::min<std::uint8_t>(settings.log_level_index, 4));
}

}  // namespace velmar
