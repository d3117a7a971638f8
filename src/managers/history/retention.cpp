// Retention: unsaved entries beyond the configured count or age are removed with their recordings.
#include "managers/history/history_log.h"
#include "base/json_text.h"
#include "managers/history/entry_rows.h"
#include "managers/history/history_manager.h"
#include "managers/history/recording_files.h"

#include <set>

namespace velmar::history {
namespace {

using base::err;
using EntryFiles = std::vector<std::pair<std::int64_t, std::string>>;

std::int64_t retention_seconds(RecordingRetentionPeriod period) {
  switch (period) {
    case RecordingRetentionPeriod::Days3:
      return 259'200;
    case RecordingRetentionPeriod::Weeks2:
      return 1'209'600;
    case RecordingRetentionPeriod::Months3:
      return 7'776'000;
    default:
      return 0;
  }
}

Result<EntryFiles> collect(sql::Statement& stmt) {
  EntryFiles rows;
  auto walked = sql::for_each_row(stmt, [&](sql::Statement& row) -> Status {
    auto id = row.int64("id");
    if (!id) return err(id.error());
    auto name = row.text("file_name");
    if (!name) return err(name.error());
    rows.emplace_back(id.value(), std::move(name).value());
    return base::ok_status();
  });
  if (!walked) return err(walked.error());
  return rows;
}

}  // namespace

Status HistoryManager::cleanup_old_entries() const {
  const auto settings = options_.settings();
  const auto period = settings.recording_retention_period;
  if (period == RecordingRetentionPeriod::Never) return base::ok_status();

  auto db = open_connection();
  if (!db) return err(db.error());
  EntryFiles doomed;
  if (period == RecordingRetentionPeriod::PreserveLimit) {
    auto stmt =
        db.value().prepare("SELECT id, file_name FROM transcription_history WHERE saved = 0 ORDER BY timestamp DESC");
    if (!stmt) return err(stmt.error());
    auto rows = collect(stmt.value());
    if (!rows) return err(rows.error());
    if (rows.value().size() > settings.history_limit) {
      doomed.assign(rows.value().begin() + static_cast<std::ptrdiff_t>(settings.history_limit), rows.value().end());
    }
  } else {
    auto stmt =
        db.value().prepare("SELECT id, file_name FROM transcription_history WHERE saved = 0 AND timestamp < ?1");
    if (!stmt) return err(stmt.error());
    if (auto s = stmt.value().bind(1, options_.clock() - retention_seconds(period)); !s) return s;
    auto rows = collect(stmt.value());
    if (!rows) return err(rows.error());
    doomed = std::move(rows).value();
  }

  auto removed = delete_entries(doomed);
  if (!removed) return err(removed.error());
  if (removed.value() > 0) {
    if (period == RecordingRetentionPeriod::PreserveLimit) {
      history_log().debug("Cleaned up {} old history entries by count", removed.value());
    } else {
      history_log().debug("Cleaned up {} old history entries based on retention period", removed.value());
    }
  }
  return base::ok_status();
}

Result<std::size_t> HistoryManager::delete_entries(const EntryFiles& entries) const {
  if (entries.empty()) return std::size_t{0};
  auto db = open_connection();
  if (!db) return err(db.error());
  // A recording goes once no row names it: after all of these rows are deleted, and only with the rows
  // actually deleted.
  EntryFiles unnamed;
  {
    auto txn = sql::Transaction::begin(db.value());
    if (!txn) return err(txn.error());
    // The rows were chosen on another connection; one the user has saved since then stays, and so does its
    // recording.
    auto stmt = db.value().prepare("DELETE FROM transcription_history WHERE id = ?1 AND saved = 0");
    if (!stmt) return err(stmt.error());
    EntryFiles deleted;
    for (const auto& [id, file_name] : entries) {
      (void)stmt.value().reset();
      if (auto s = stmt.value().bind(1, id); !s) return err(s.error());
      if (auto s = stmt.value().execute(); !s) return err(s.error());
      if (db.value().changes() > 0) deleted.emplace_back(id, file_name);
    }
    std::set<std::string> seen;
    for (const auto& [id, file_name] : deleted) {
      if (!seen.insert(file_name).second) continue;
      auto named = recording_has_row(db.value(), file_name);
      if (!named) return err(named.error());
      if (named.value()) {
        history_log().warn("Keeping recording {} of entry {}: another entry names it too", base::json_quoted(file_name),
                           id);
      } else {
        unnamed.emplace_back(id, file_name);
      }
    }
    if (auto s = txn.value().commit(); !s) return err(s.error());
  }

  std::size_t removed = 0;
  for (const auto& [id, file_name] : unnamed) {
    const auto removal = remove_recording(recordings_dir_, file_name);
    switch (removal.outcome) {
      case RemovalOutcome::removed:
        history_log().debug("Deleted old WAV file: {}", file_name);
        ++removed;
        break;
      case RemovalOutcome::failed:
        history_log().error("Failed to delete WAV file {}: {}", file_name, removal.error);
        break;
      case RemovalOutcome::refused:
        history_log().error("Not deleting recording of entry {} with unsafe file name {}", id,
                            base::json_quoted(file_name));
        break;
      case RemovalOutcome::missing:
        break;
    }
  }
  return removed;
}

}  // namespace velmar::history
