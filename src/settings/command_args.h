#pragma once
// Decoding of the enumeration-typed arguments of page commands (set_log_level, set_model_unload_timeout,
// change_ui_theme_setting, change_whisper_accelerator_setting, change_ort_accelerator_setting).
#include "settings/enums.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velmar::settings {

// Reads `args[key]` as E. A refusal is the dispatcher's full text:
// "invalid args `{key}` for command `{command}`: {reason}", the reason being the reader's error, or
// "command {command} missing required key {key}" when the key is absent.
template <SettingsEnum E>
base::Result<E> from_command_arg(std::string_view command, std::string_view key, const nlohmann::json& args) {
  auto refuse = [&](const std::string& reason) {
    return base::err("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason);
  };
  const nlohmann::json* value = nullptr;
  if (args.is_object()) {
    auto found = args.find(std::string(key));
    if (found != args.end()) value = &*found;
  }
  if (value == nullptr) {
    return refuse("command " + std::string(command) + " missing required key " + std::string(key));
  }
  auto read = read_setting_enum<E>(*value);
  if (!read) return refuse(read.error());
  return read;
}

}  // namespace velmar::settings
