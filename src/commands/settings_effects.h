#pragma once
// What a setting change does beyond the store in parts that live above the command layer. The application
// registers one instance as state with the members it can serve; a command skips an effect that is absent.
#include "settings/records.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmar::commands {

struct SettingEffects {
  // The process-wide file log level: 5 (trace) .. 1 (error).
  std::function<void(std::uint8_t)> set_file_log_level;
  // Shows or hides the tray icon at once.
  std::function<void(bool visible)> set_tray_visibility;
  // Rebuilds the tray menu with the labels of `language`.
  std::function<void(const std::string& language)> update_tray_menu;
  // Registers (true) or removes (false) one shortcut binding with the keyboard implementation in force.
  std::function<base::Status(const settings::ShortcutBinding& binding, bool registered)> set_binding_registered;
  // Opens the feedback output for the newly chosen device (none: the default), on the calling thread.
  std::function<void(const std::optional<std::string>& device)> prewarm_feedback_output;
  // Moves a shown overlay to the place the stored overlay position gives.
  std::function<void()> update_overlay_position;
};

}  // namespace velmar::commands
