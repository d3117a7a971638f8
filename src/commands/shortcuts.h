#pragma once
// The shortcut module's command bodies. They find the module as application state (Shortcuts).
#include "commands/command_context.h"

namespace velmar::commands {

Answer change_binding(CommandContext& ctx, const Args& args);
Answer reset_binding(CommandContext& ctx, const Args& args);
Answer suspend_binding(CommandContext& ctx, const Args& args);
Answer resume_binding(CommandContext& ctx, const Args& args);
Answer change_keyboard_implementation_setting(CommandContext& ctx, const Args& args);
Answer get_keyboard_implementation(CommandContext& ctx, const Args& args);
Answer start_native_keys_recording(CommandContext& ctx, const Args& args);
Answer stop_native_keys_recording(CommandContext& ctx, const Args& args);
// Registers the shortcuts once and starts the session monitor; later calls only log.
Answer initialize_shortcuts(CommandContext& ctx, const Args& args);

}  // namespace velmar::commands
