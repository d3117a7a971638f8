/*
 * Builds the text of a desktop entry and puts it into, or removes it from, the user's autostart
 * folder. Enabling quotes the executable and each argument into one Exec line, and the first
 * refused piece stops it before the file system is touched. The entry file is the sole record of
 * the setting: its presence is looked up afresh on each query, and nothing is remembered in the
 * object.
 */
#include "shellkit/autostart.h"

#include "base/atomic_file.h"

#include <cctype>

namespace shellkit {
namespace fs = std::filesystem;

base::Result<std::string> quote_exec_argument(const std::string& argument) {
  std::string out = "\"";
  // Unsigned char, because iscntrl is undefined for the negative values that bytes above 127 have
  // where char is signed.
  for (unsigned char c : argument) {
    if (std::iscntrl(c)) return base::err("an autostart argument may not hold control characters");
    switch (c) {
      // Escaped inside the quoted argument; the backslash of the escape is itself escaped once more
      // because the Exec value is a string value.
      case '"':
      case '`':
      case '$':
        // A $ is written as two backslashes and the $: reading the string value leaves one
        // backslash, and unquoting the argument removes that one.
        out += "\\\\";
        out += static_cast<char>(c);
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      // A single percent sign would start a field code in Exec, so 50% is written 50%%.
      case '%':
        out += "%%";
        break;
      default:
        out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

base::Result<std::string> autostart_entry(const std::string& app_name, const fs::path& executable,
                                          const std::vector<std::string>& args) {
  auto exec = quote_exec_argument(executable.string());
  if (!exec) return base::err(exec.error());
  std::string line = exec.value();
  for (const auto& arg : args) {
    auto quoted = quote_exec_argument(arg);
    if (!quoted) return base::err(quoted.error());
    line += " " + quoted.value();
  }
  // A line break in the name would end the Name line and let the rest be read as further keys.
  for (unsigned char c : app_name)
    if (std::iscntrl(c)) return base::err("an application name may not hold control characters");
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + app_name + "\nComment=" + app_name +
         " startup script\nExec=" + line + "\nStartupNotify=false\nTerminal=false\n";
}

AutoLaunch::AutoLaunch(std::string app_name, fs::path executable, std::vector<std::string> args, fs::path config_home)
    : app_name_(std::move(app_name)),
      executable_(std::move(executable)),
      args_(std::move(args)),
      config_home_(std::move(config_home)) {}

std::optional<fs::path> AutoLaunch::config_home_from(const std::optional<std::string>& xdg_config_home,
                                                     const std::optional<std::string>& home) {
  // An empty or relative value is not absolute, so it falls through to the next choice.
  if (xdg_config_home && fs::path(*xdg_config_home).is_absolute()) return fs::path(*xdg_config_home);
  if (home && fs::path(*home).is_absolute()) return fs::path(*home) / ".config";
  return std::nullopt;
}

fs::path AutoLaunch::entry_path() const { return config_home_ / "autostart" / (app_name_ + ".desktop"); }

base::Status AutoLaunch::enable() const {
  auto text = autostart_entry(app_name_, executable_, args_);
  if (!text) return base::err(text.error());
  std::error_code ec;
  fs::create_directories(entry_path().parent_path(), ec);
  if (ec) return base::err("cannot create " + entry_path().parent_path().string() + ": " + ec.message());
  return base::write_file_atomically(entry_path(), text.value(), 0644);
}

base::Status AutoLaunch::disable() const {
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) return base::err("cannot remove " + entry_path().string() + ": " + ec.message());
  return base::ok_status();
}

bool AutoLaunch::is_enabled() const {
  std::error_code ec;
  return fs::is_regular_file(entry_path(), ec);
}

}  // namespace shellkit
