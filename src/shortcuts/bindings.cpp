/*
 * Changes shortcuts in the settings and on the keyboard. A change starts from the stored binding,
 * or the default one, refuses a text another binding holds, swaps the registration and writes the
 * record last; a reset is a change to the default text. Suspending and resuming touch the keyboard
 * alone. A switch of implementation releases the bindings on the old one, then checks and
 * registers them on the new one. change_binding fails in two ways: with an error for a blank or
 * invalid text or a failed write, and with `success` false for an unknown id, a taken shortcut or
 * a refused registration.
 */
#include "shortcuts/bindings.h"

#include "base/log.h"
#include "shortcuts/shellkit_impl.h"
#include "shortcuts/shortcut_match.h"
#include "shortcuts/shortcut_text.h"
#include "settings/settings_access.h"

namespace velmar::shortcut {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::shortcut"); }

BindingResponse failed(std::string error) { return {false, std::nullopt, std::move(error)}; }

// Stores `binding` under its id in the record as it is now, so a change made meanwhile by another command
// is kept.
base::Status store_binding(Shortcuts& shortcuts, const ShortcutBinding& binding) {
  return settings::update_settings(shortcuts.store(),
                                   [&](settings::AppSettings& s) { s.bindings[binding.id] = binding; });
}

// An id with no stored binding counts as done, so the caller need not check it first. The settings
// are only read here: the stored text stays while the shortcut is off the keyboard, and resuming
// registers that text again.
base::Status suspend_or_resume(Shortcuts& shortcuts, const std::string& id, bool resume) {
  auto bindings = settings::get_bindings(shortcuts.store());
  auto found = bindings.find(id);
  if (found == bindings.end()) return base::ok_status();
  auto done = resume ? shortcuts.register_binding(found->second) : shortcuts.unregister_binding(found->second);
  if (!done) {
    if (resume)
      log()->error("resume_binding error for id '{}': {}", id, done.error());
    else
      log()->error("suspend_binding error for id '{}': {}", id, done.error());
  }
  return done;
}

// The other binding that holds `text` already, registered at this moment or not (the cancel shortcut is
// registered only while a recording runs, so the keyboard cannot tell).
const ShortcutBinding* holder_of(const settings::AppSettings& stored, const std::string& id, const std::string& text) {
  // Skipping the binding's own id lets it be given the text it already has. The result points into
  // `stored`, so the caller must keep that record alive while using it.
  for (const auto& [other_id, other] : stored.bindings)
    if (other_id != id && same_shortcut(stored.keyboard_implementation, other.current_binding, text)) return &other;
  return nullptr;
}

}  // namespace

// An absent binding or error becomes JSON null, so the three keys are present in every answer.
nlohmann::ordered_json to_command_value(const BindingResponse& response) {
  return {{"success", response.success},
          {"binding", response.binding ? settings::to_command_value(*response.binding) : nlohmann::ordered_json()},
          {"error", response.error ? nlohmann::ordered_json(*response.error) : nlohmann::ordered_json()}};
}

nlohmann::ordered_json to_command_value(const ImplementationChangeResult& result) {
  return {{"success", result.success}, {"reset_bindings", result.reset_bindings}};
}

base::Status validate_shortcut_for(KeyboardImplementation implementation, const std::string& text) {
  return implementation == KeyboardImplementation::NativeKeys ? validate_shortcut_for_native(text)
                                                              : validate_shortcut_for_shell(text);
}

base::Result<BindingResponse> change_binding(Shortcuts& shortcuts, const std::string& id, const std::string& binding) {
  if (is_blank(binding)) return base::err("Binding cannot be empty");
  // One snapshot serves the checks of the whole call, and the holder found below points into it;
  // store_binding later writes this one binding, not the snapshot.
  const auto stored = settings::get_settings(shortcuts.store());
  ShortcutBinding updated;
  if (auto found = stored.bindings.find(id); found != stored.bindings.end()) {
    updated = found->second;
  } else {
    const auto defaults = settings::default_bindings();
    auto fallback = defaults.find(id);
    if (fallback == defaults.end()) {
      std::string error = "Binding with id '" + id + "' not found in defaults";
      log()->warn("change_binding error: {}", error);
      return failed(error);
    }
    log()->warn("Binding '{}' not found in settings, creating from defaults", id);
    updated = fallback->second;
  }
  // Refused before anything is unregistered, so the binding keeps the shortcut it has.
  if (const ShortcutBinding* holder = holder_of(stored, id, binding)) {
    std::string error = "The shortcut '" + binding + "' is already used by '" + holder->name + "'";
    log()->warn("change_binding error: {}", error);
    return failed(error);
  }
  // The cancel shortcut is registered only while a recording runs: store it as it is.
  if (id == "cancel" && stored.bindings.count(id)) {
    updated.current_binding = binding;
    if (auto written = store_binding(shortcuts, updated); !written) return base::err(written.error());
    return BindingResponse{true, updated, std::nullopt};
  }
  // `updated` still carries the old text here, which is the shortcut to take off; the new text
  // must not be assigned earlier. A failure is logged and the change goes on.
  if (auto removed = shortcuts.unregister_binding(updated); !removed)
    log()->error("change_binding error: {}", "Failed to unregister shortcut: " + removed.error());
  if (auto valid = validate_shortcut_for(stored.keyboard_implementation, binding); !valid) {
    log()->warn("change_binding validation error: {}", valid.error());
    return base::err(valid.error());
  }
  updated.current_binding = binding;
  if (auto registered = shortcuts.register_binding(updated); !registered) {
    std::string error = "Failed to register shortcut: " + registered.error();
    log()->error("change_binding error: {}", error);
    return failed(error);
  }
  // Written only once the keyboard has taken the shortcut, so a refused text never reaches the
  // settings.
  if (auto written = store_binding(shortcuts, updated); !written) return base::err(written.error());
  return BindingResponse{true, updated, std::nullopt};
}

base::Result<BindingResponse> reset_binding(Shortcuts& shortcuts, const std::string& id) {
  auto stored = settings::get_stored_binding(shortcuts.store(), id);
  if (!stored) return base::err(stored.error());
  // Going through change_binding keeps its checks: if another binding now holds the default text,
  // the reset is refused with `success` false.
  return change_binding(shortcuts, id, stored.value().default_binding);
}

base::Status suspend_binding(Shortcuts& shortcuts, const std::string& id) {
  return suspend_or_resume(shortcuts, id, false);
}

base::Status resume_binding(Shortcuts& shortcuts, const std::string& id) {
  return suspend_or_resume(shortcuts, id, true);
}

ImplementationChangeResult change_keyboard_implementation_setting(Shortcuts& shortcuts,
                                                                  const std::string& implementation) {
  const auto current = settings::get_settings(shortcuts.store()).keyboard_implementation;
  // Two names lead to native keys. An unknown name falls back to Shellkit with a warning, so it
  // still causes a switch when native keys are in use.
  KeyboardImplementation chosen = KeyboardImplementation::Shellkit;
  if (implementation == "native_keys" || implementation == "zorla_keys") {
    chosen = KeyboardImplementation::NativeKeys;
  } else if (implementation != "shellkit") {
    log()->warn("Invalid keyboard implementation '{}', defaulting to shellkit", implementation);
  }
  if (chosen == current) return {};
  log()->info("Switching keyboard implementation from {} to {}", debug_name(current), debug_name(chosen));
  // `current` was read before the setting changes, so the shortcuts are released on the
  // implementation that holds them, before the new one registers the same keys.
  shortcuts.unregister_all_bindings(current);
  (void)settings::update_settings(shortcuts.store(),
                                  [&](settings::AppSettings& s) { s.keyboard_implementation = chosen; });
  if (chosen == KeyboardImplementation::NativeKeys && !shortcuts.native_state()) {
    shortcuts.init_native_shortcuts();
    return {};
  }
  ImplementationChangeResult result;
  std::vector<ShortcutBinding> reset;
  const auto stored = settings::get_settings(shortcuts.store());
  // The default ids decide what is moved; for each, the stored binding is used when there is one.
  for (const auto& [id, fallback] : settings::default_bindings()) {
    if (id == "cancel") continue;
    if (id == "transcribe_with_post_process" && !stored.post_process_enabled) continue;
    auto found = stored.bindings.find(id);
    ShortcutBinding binding = found != stored.bindings.end() ? found->second : fallback;
    if (auto valid = validate_shortcut_for(chosen, binding.current_binding); !valid) {
      log()->info("Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id, binding.current_binding,
                  debug_name(chosen), valid.error());
      // Only the text goes back to the default; the other fields stay as they were. If three
      // bindings are checked and one text is invalid, `reset_bindings` holds that one id and the
      // other two keep their texts.
      binding.current_binding = fallback.current_binding;
      reset.push_back(binding);
      result.reset_bindings.push_back(id);
    }
    // A failure is logged and the loop goes on, so one refused shortcut does not keep the others
    // off the keyboard.
    if (auto registered = shortcuts.register_with(chosen, binding); !registered)
      log()->error("Failed to register shortcut '{}' for {}: {}", id, debug_name(chosen), registered.error());
  }
  if (!reset.empty()) {
    (void)settings::update_settings(shortcuts.store(), [&](settings::AppSettings& s) {
      for (const auto& binding : reset) s.bindings[binding.id] = binding;
    });
  }
  shortcuts.emit(
      "settings-changed",
      {{"setting", "keyboard_implementation"}, {"value", implementation}, {"reset_bindings", result.reset_bindings}});
  log()->info("Keyboard implementation switched to {}", debug_name(chosen));
  return result;
}

std::string get_keyboard_implementation(settings::SettingsStore& store) {
  return settings::get_settings(store).keyboard_implementation == KeyboardImplementation::NativeKeys ? "native_keys"
                                                                                                     : "shellkit";
}

}  // namespace velmar::shortcut
