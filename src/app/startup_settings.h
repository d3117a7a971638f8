#pragma once
// The few settings start-up, the window rules and the tray read. They are read from the settings store on
// every call, so a change applies at the next read. This is the one place that knows where they come from.
#include "base/data_dir.h"
#include "settings/app_settings.h"
#include "shellkit/shell.h"

#include <cstdint>
#include <string>

namespace velmar {

struct StartupSettings {
  bool show_tray_icon = true;
  bool start_hidden = false;
  std::uint8_t log_level_index = 1;  // trace 0, debug 1, info 2, warn 3, error 4
  bool autostart_enabled = false;
  bool update_checks_enabled = true;
  std::string app_language = "ru";
};

StartupSettings startup_settings_from(const settings::AppSettings& record);

// The settings as the application reads them: anew from the registered settings store (defaults before it
// exists).
StartupSettings current_settings(shellkit::Shell& shell);

// FILE_LOG_LEVEL for the run: trace (5) with the option "debug", else 5 minus the setting's index.
std::uint8_t file_log_level_for(const StartupSettings& settings, bool debug_flag);

}  // namespace velmar
