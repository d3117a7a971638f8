#pragma once
// Commands of the application itself: where its files are, opening those folders, fixed platform answers.
#include "base/data_dir.h"
#include "commands/app_control.h"
#include "commands/command_context.h"
#include "shellkit/opener.h"

#include <memory>

namespace velmar::commands {

// The data paths the application registered; without them the paths of the environment it runs in.
using OptionalPaths = std::shared_ptr<PathEnvironment>;

Answer is_portable(CommandContext&, const Args&);
Answer is_laptop(CommandContext&, const Args&);
Answer get_macos_code_signing_hash(CommandContext&, const Args&);
Answer check_apple_intelligence_available(CommandContext&, const Args&);
Answer get_app_dir_path(CommandContext&, const Args&, OptionalPaths);
Answer get_log_dir_path(CommandContext&, const Args&, OptionalPaths);
Answer open_log_dir(CommandContext&, const Args&, OptionalPaths, std::shared_ptr<shellkit::Opener>);
Answer open_app_data_dir(CommandContext&, const Args&, OptionalPaths, std::shared_ptr<shellkit::Opener>);
Answer open_recordings_folder(CommandContext&, const Args&, OptionalPaths, std::shared_ptr<shellkit::Opener>);
Answer show_main_window_command(CommandContext&, const Args&, std::shared_ptr<AppControl>);
Answer hide_main_window_command(CommandContext&, const Args&, std::shared_ptr<AppControl>);
Answer cancel_operation(CommandContext&, const Args&, std::shared_ptr<AppControl>);

}  // namespace velmar::commands
