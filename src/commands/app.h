#pragma once
// Commands of the application itself: where its files are, opening those folders, fixed platform answers.
#include "commands/command_context.h"

namespace velmar::commands {

Answer is_portable(CommandContext&, const Args&);
Answer is_laptop(CommandContext&, const Args&);
Answer get_macos_code_signing_hash(CommandContext&, const Args&);
Answer check_apple_intelligence_available(CommandContext&, const Args&);
Answer get_app_dir_path(CommandContext&, const Args&);
Answer get_log_dir_path(CommandContext&, const Args&);
Answer open_log_dir(CommandContext&, const Args&);
Answer open_app_data_dir(CommandContext&, const Args&);
Answer open_recordings_folder(CommandContext&, const Args&);
Answer show_main_window_command(CommandContext&, const Args&);
Answer hide_main_window_command(CommandContext&, const Args&);
Answer cancel_operation(CommandContext&, const Args&);

}  // namespace velmar::commands
