#pragma once
// What the settings page does to the bindings: change one binding's shortcut, put it back to its default,
// take it off the keyboard while the user types a new one and put it back; and the switch between the two
// keyboard implementations, which moves every binding and resets those the new one cannot take.
#include "shortcuts/shortcuts.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velmar::shortcut {

struct BindingResponse {
  bool success = false;
  std::optional<ShortcutBinding> binding;
  std::optional<std::string> error;
};
nlohmann::ordered_json to_command_value(const BindingResponse& response);

struct ImplementationChangeResult {
  bool success = true;
  std::vector<std::string> reset_bindings;
};
nlohmann::ordered_json to_command_value(const ImplementationChangeResult& result);

base::Result<BindingResponse> change_binding(Shortcuts& shortcuts, const std::string& id, const std::string& binding);
base::Result<BindingResponse> reset_binding(Shortcuts& shortcuts, const std::string& id);
base::Status suspend_binding(Shortcuts& shortcuts, const std::string& id);
base::Status resume_binding(Shortcuts& shortcuts, const std::string& id);

ImplementationChangeResult change_keyboard_implementation_setting(Shortcuts& shortcuts,
                                                                  const std::string& implementation);
// "native_keys" or "shellkit".
std::string get_keyboard_implementation(settings::SettingsStore& store);

// The validator of `implementation`.
base::Status validate_shortcut_for(KeyboardImplementation implementation, const std::string& text);

}  // namespace velmar::shortcut
