/*
 * Forwards shortcut commands to the shared shortcut module and turns its results into answers.
 * Commands that need the module first pass through `module`, which makes an absent one an error,
 * and the key capture commands go through the stricter `capture_module`. `unit` and `response`
 * then map a status or a binding result to an answer. Reading the keyboard implementation needs
 * the settings store alone. Initialization is guarded by a flag kept in the module, so repeated
 * calls do no further work.
 */
#include "commands/shortcuts.h"

#include "base/log.h"
#include "shortcuts/bindings.h"
#include "shortcuts/session_monitor.h"
#include "settings/settings_access.h"

namespace velmar::commands {
namespace {

using shortcut::Shortcuts;

// The result holds a shared pointer of its own, which keeps the module alive for as long as the
// command uses it.
base::Result<std::shared_ptr<Shortcuts>> module(const OptionalShortcuts& found) {
  if (!found) return base::err("The shortcut module is not available");
  return found;
}

Answer unit(const base::Status& status) {
  if (!status) return base::err(status.error());
  return ok_null();
}

Answer response(const base::Result<shortcut::BindingResponse>& answer) {
  if (!answer) return base::err(answer.error());
  return shortcut::to_command_value(answer.value());
}

// The key capture belongs to the native implementation, and only while it is in force.
base::Result<std::shared_ptr<Shortcuts>> capture_module(const OptionalShortcuts& found) {
  auto shortcuts = module(found);
  if (!shortcuts) return shortcuts;
  // The setting is read on each call, so a changed implementation counts from the next capture
  // command on.
  if (settings::get_settings(shortcuts.value()->store()).keyboard_implementation !=
      settings::KeyboardImplementation::NativeKeys)
    return base::err("native-keys is not the active keyboard implementation");
  // The setting may name the native implementation while its state does not exist, so this case
  // gets its own error; callers can use `capture()` once both tests have passed.
  if (!shortcuts.value()->native_state()) return base::err(shortcut::kNativeKeysNotInitialized);
  return shortcuts;
}

}  // namespace

Answer change_binding(CommandContext&, const Args& args, OptionalShortcuts found) {
  auto shortcuts = module(found);
  if (!shortcuts) return base::err(shortcuts.error());
  return response(shortcut::change_binding(*shortcuts.value(), args.string("id"), args.string("binding")));
}

Answer reset_binding(CommandContext&, const Args& args, OptionalShortcuts found) {
  auto shortcuts = module(found);
  if (!shortcuts) return base::err(shortcuts.error());
  return response(shortcut::reset_binding(*shortcuts.value(), args.string("id")));
}

Answer suspend_binding(CommandContext&, const Args& args, OptionalShortcuts found) {
  auto shortcuts = module(found);
  if (!shortcuts) return base::err(shortcuts.error());
  return unit(shortcut::suspend_binding(*shortcuts.value(), args.string("id")));
}

Answer resume_binding(CommandContext&, const Args& args, OptionalShortcuts found) {
  auto shortcuts = module(found);
  if (!shortcuts) return base::err(shortcuts.error());
  return unit(shortcut::resume_binding(*shortcuts.value(), args.string("id")));
}

Answer change_keyboard_implementation_setting(CommandContext&, const Args& args, OptionalShortcuts found) {
  auto shortcuts = module(found);
  if (!shortcuts) return base::err(shortcuts.error());
  return shortcut::to_command_value(
      shortcut::change_keyboard_implementation_setting(*shortcuts.value(), args.string("implementation")));
}

Answer get_keyboard_implementation(CommandContext&, const Args&, OptionalStore store) {
  // A missing store is answered with a fixed name instead of an error, unlike the other commands
  // here.
  if (!store) return nlohmann::ordered_json("native_keys");
  return nlohmann::ordered_json(shortcut::get_keyboard_implementation(*store));
}

Answer start_native_keys_recording(CommandContext&, const Args& args, OptionalShortcuts found) {
  auto shortcuts = capture_module(found);
  if (!shortcuts) return base::err(shortcuts.error());
  return unit(shortcuts.value()->capture().start(args.string("binding_id")));
}

Answer stop_native_keys_recording(CommandContext&, const Args&, OptionalShortcuts found) {
  auto shortcuts = capture_module(found);
  if (!shortcuts) return base::err(shortcuts.error());
  shortcuts.value()->capture().stop();
  return ok_null();
}

Answer initialize_shortcuts(CommandContext&, const Args&, OptionalShortcuts found,
                            std::shared_ptr<shortcut::SessionMonitor> monitor) {
  auto shortcuts = module(found);
  if (!shortcuts) return base::err(shortcuts.error());
  auto log = base::log::get("velmar_lib::shortcut");
  // A repeated call is answered as a success, so a page may ask again without handling an error,
  // and the shortcuts are not registered twice.
  if (shortcuts.value()->initialized()) {
    log->debug("Shortcuts already initialized");
    return ok_null();
  }
  shortcuts.value()->init_shortcuts();
  // The monitor is optional: without it the shortcuts still work and count as initialized.
  if (monitor) monitor->start_session_monitor();
  // The flag is set last, so if one of the steps above throws, the next call runs them again
  // instead of reporting them as done.
  shortcuts.value()->mark_initialized();
  log->info("Shortcuts initialized successfully");
  return ok_null();
}

}  // namespace velmar::commands
