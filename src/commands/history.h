#pragma once
// Bodies of the history commands. Each takes the shared manager and the decoded arguments, and answers
// the JSON value the page receives (null for commands without a value) or the error text.
#include "managers/history/history_manager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmar::commands {

using JsonResult = base::Result<nlohmann::ordered_json>;
using history::HistoryManager;

// Arguments "cursor" (optional) and "limit" (optional) → PaginatedHistory.
JsonResult get_history_entries(const HistoryManager& manager, std::optional<std::int64_t> cursor,
                               std::optional<std::uint64_t> limit);
// Argument "id" → null.
JsonResult delete_history_entry(const HistoryManager& manager, std::int64_t id);
// Argument "id" → null.
JsonResult toggle_history_entry_saved(const HistoryManager& manager, std::int64_t id);
// Argument "fileName" → the recording's full path as text.
JsonResult get_audio_file_path(const HistoryManager& manager, const std::string& file_name);
// Argument "days" (optional, 14 when absent) → HistoryStatsSnapshot.
JsonResult get_history_stats(const HistoryManager& manager, std::optional<std::uint32_t> days);

// Argument "limit" → null. `store_limit` writes the setting before the clean-up runs.
JsonResult update_history_limit(const HistoryManager& manager, const std::function<void(std::uint64_t)>& store_limit,
                                std::uint64_t limit);
// Argument "period" → null, or "Invalid retention period: {period}" with nothing stored.
JsonResult update_recording_retention_period(const HistoryManager& manager,
                                             const std::function<void(history::RecordingRetentionPeriod)>& store_period,
                                             const std::string& period);

}  // namespace velmar::commands
