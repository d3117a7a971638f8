#pragma once
// The history commands as the dispatcher calls them: the manager looked up by type, arguments decoded.
#include "commands/command_context.h"
#include "commands/setting_services.h"
#include "managers/history/history_manager.h"

namespace velmar::commands::page {

Answer get_history_stats(CommandContext&, const Args&, const history::HistoryManager&);
Answer get_history_entries(CommandContext&, const Args&, const history::HistoryManager&);
Answer toggle_history_entry_saved(CommandContext&, const Args&, const history::HistoryManager&);
Answer get_audio_file_path(CommandContext&, const Args&, const history::HistoryManager&);
Answer delete_history_entry(CommandContext&, const Args&, const history::HistoryManager&);
Answer update_history_limit(CommandContext&, const Args&, const history::HistoryManager&, OptionalStore);
Answer update_recording_retention_period(CommandContext&, const Args&, const history::HistoryManager&, OptionalStore);

}  // namespace velmar::commands::page
