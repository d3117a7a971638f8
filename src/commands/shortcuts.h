#pragma once
// The shortcut module's command bodies. They receive the module (Shortcuts) as one that may be absent and
// answer "The shortcut module is not available" without it.
#include "commands/command_context.h"
#include "commands/setting_services.h"
#include "shortcuts/session_monitor.h"
#include "shortcuts/shortcuts.h"

#include <memory>

namespace velmar::commands {

using OptionalShortcuts = std::shared_ptr<shortcut::Shortcuts>;

Answer change_binding(CommandContext&, const Args&, OptionalShortcuts);
Answer reset_binding(CommandContext&, const Args&, OptionalShortcuts);
Answer suspend_binding(CommandContext&, const Args&, OptionalShortcuts);
Answer resume_binding(CommandContext&, const Args&, OptionalShortcuts);
Answer change_keyboard_implementation_setting(CommandContext&, const Args&, OptionalShortcuts);
Answer get_keyboard_implementation(CommandContext&, const Args&, OptionalStore);
Answer start_native_keys_recording(CommandContext&, const Args&, OptionalShortcuts);
Answer stop_native_keys_recording(CommandContext&, const Args&, OptionalShortcuts);
// Registers the shortcuts once and starts the session monitor; later calls only log.
Answer initialize_shortcuts(CommandContext&, const Args&, OptionalShortcuts, std::shared_ptr<shortcut::SessionMonitor>);

}  // namespace velmar::commands
