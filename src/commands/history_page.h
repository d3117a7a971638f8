#pragma once
// The history commands as the dispatcher calls them: shared state from the application, arguments decoded.
#include "commands/command_context.h"

namespace velmar::commands::page {

Answer get_history_stats(CommandContext&, const Args&);
Answer get_history_entries(CommandContext&, const Args&);
Answer toggle_history_entry_saved(CommandContext&, const Args&);
Answer get_audio_file_path(CommandContext&, const Args&);
Answer delete_history_entry(CommandContext&, const Args&);
Answer update_history_limit(CommandContext&, const Args&);
Answer update_recording_retention_period(CommandContext&, const Args&);

}  // namespace velmar::commands::page
