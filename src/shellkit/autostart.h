#pragma once
// Start at login: an XDG autostart entry "<config dir>/autostart/<name>.desktop" that runs the
// executable by its quoted path, with the given launch arguments.
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shellkit {

// One argument of an Exec line, quoted and escaped as the desktop-entry format asks (also as a string
// value, so a backslash is written four times). An argument with a control character is refused.
base::Result<std::string> quote_exec_argument(const std::string& argument);

// The whole entry file for `app_name` running `executable` with `args`.
base::Result<std::string> autostart_entry(const std::string& app_name, const std::filesystem::path& executable,
                                          const std::vector<std::string>& args);

class AutoLaunch {
 public:
  // `config_home`: $XDG_CONFIG_HOME, or $HOME/.config.
  AutoLaunch(std::string app_name, std::filesystem::path executable, std::vector<std::string> args,
             std::filesystem::path config_home);

  // $XDG_CONFIG_HOME when absolute, else $HOME/.config; absent when neither is usable.
  static std::optional<std::filesystem::path> config_home_from(const std::optional<std::string>& xdg_config_home,
                                                               const std::optional<std::string>& home);

  std::filesystem::path entry_path() const;
  base::Status enable() const;   // writes the entry atomically
  base::Status disable() const;  // removes it; nothing to remove is success
  bool is_enabled() const;

 private:
  std::string app_name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
  std::filesystem::path config_home_;
};

}  // namespace shellkit
