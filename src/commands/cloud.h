#pragma once
// The cloud link's commands as the dispatcher calls them. Each finds the cloud manager in the application
// state itself and answers "Cloud manager not initialized" without it.
#include "commands/command_context.h"
#include "managers/history/history_manager.h"

namespace velmar::commands::cloud_link {

inline constexpr const char* kNoCloudManager = "Cloud manager not initialized";

Answer get_cloud_status(CommandContext&, const Args&);
// Talks to the secret store and writes the store file: kept off the thread that delivers page calls.
Answer logout_cloud(CommandContext&, const Args&);
Answer start_cloud_login(CommandContext&, const Args&);
Answer poll_cloud_login(CommandContext&, const Args&);
// Answers the service's recording identifier.
Answer send_history_to_cloud(CommandContext&, const Args&, const history::HistoryManager&);

}  // namespace velmar::commands::cloud_link
