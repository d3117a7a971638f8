#pragma once
// The cloud link's commands as the dispatcher calls them. Each receives the cloud manager as one that may be
// absent and answers "Cloud manager not initialized" without it.
#include "commands/command_context.h"
#include "managers/cloud/cloud_manager.h"
#include "managers/history/history_manager.h"

#include <memory>

namespace velmar::commands::cloud_link {

inline constexpr const char* kNoCloudManager = "Cloud manager not initialized";
using OptionalCloud = std::shared_ptr<cloud::CloudManager>;

Answer get_cloud_status(CommandContext&, const Args&, OptionalCloud);
// Talks to the secret store and writes the store file: kept off the thread that delivers page calls.
Answer logout_cloud(CommandContext&, const Args&, OptionalCloud);
Answer start_cloud_login(CommandContext&, const Args&, OptionalCloud);
Answer poll_cloud_login(CommandContext&, const Args&, OptionalCloud);
// Answers the service's recording identifier.
Answer send_history_to_cloud(CommandContext&, const Args&, const history::HistoryManager&, OptionalCloud);

}  // namespace velmar::commands::cloud_link
