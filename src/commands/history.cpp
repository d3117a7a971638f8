/*
 * Turns the history manager's results into the JSON answers of the history commands. Two helpers
 * cover the common shapes: a bare status becomes null, a record goes through history::to_json, and
 * either way an error's text is passed on unchanged. The two setting commands store the new value
 * through a callback before they run the clean-up, so this code needs no settings store of its
 * own.
 */
#include "commands/history.h"

namespace velmar::commands {
namespace {

using nlohmann::ordered_json;

JsonResult null_or_error(const base::Status& status) {
  if (!status) return base::err(status.error());
  return ordered_json(nullptr);
}

// The call to to_json is qualified, so an overload for a new T has to be declared in `history`
// ahead of this template.
template <typename T>
JsonResult json_or_error(const base::Result<T>& result) {
  if (!result) return base::err(result.error());
  return history::to_json(result.value());
}

}  // namespace

JsonResult get_history_entries(const HistoryManager& manager, std::optional<std::int64_t> cursor,
                               std::optional<std::uint64_t> limit) {
  return json_or_error(manager.get_history_entries(cursor, limit));
}

JsonResult delete_history_entry(const HistoryManager& manager, std::int64_t id) {
  return null_or_error(manager.delete_history_entry(id));
}

JsonResult toggle_history_entry_saved(const HistoryManager& manager, std::int64_t id) {
  return null_or_error(manager.toggle_saved_status(id));
}

JsonResult get_audio_file_path(const HistoryManager& manager, const std::string& file_name) {
  auto path = manager.get_audio_file_path(file_name);
  if (!path) return base::err(path.error());
  return ordered_json(path.value());
}

JsonResult get_history_stats(const HistoryManager& manager, std::optional<std::uint32_t> days) {
  return json_or_error(manager.get_stats(days.value_or(14)));
}

JsonResult update_history_limit(const HistoryManager& manager, const std::function<void(std::uint64_t)>& store_limit,
                                std::uint64_t limit) {
  // The clean-up is given no limit, so the new one has to be stored before it runs. The callback
  // returns nothing; a caller that must know whether storing worked keeps the result itself.
  store_limit(limit);
  return null_or_error(manager.cleanup_old_entries());
}

JsonResult update_recording_retention_period(const HistoryManager& manager,
                                             const std::function<void(history::RecordingRetentionPeriod)>& store_period,
                                             const std::string& period) {
  // An unknown text returns before the callback and the clean-up, so the entries stay as they were
  // too.
  const auto parsed = history::parse_retention_period(period);
  if (!parsed) return base::err("Invalid retention period: " + period);
  store_period(*parsed);
  return null_or_error(manager.cleanup_old_entries());
}

}  // namespace velmar::commands
