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

// The rows retention removes under the current settings, read on `db`.
Result<EntryFiles> pick_old_entries(sql::Connection& db, const HistorySettings& settings, std::int64_t now) {
  if (settings.recording_retention_period == RecordingRetentionPeriod::PreserveLimit) {
    auto stmt = db.prepare("SELECT id, file_name FROM transcription_history WHERE saved = 0 ORDER BY timestamp DESC");
    if (!stmt) return err(stmt.error());
    auto rows = collect(stmt.value());
    if (!rows) return err(rows.error());
    if (rows.value().size() <= settings.history_limit) return EntryFiles{};
    return EntryFiles(rows.value().begin() + static_cast<std::ptrdiff_t>(settings.history_limit), rows.value().end());
  }
  auto stmt = db.prepare("SELECT id, file_name FROM transcription_history WHERE saved = 0 AND timestamp < ?1");
  if (!stmt) return err(stmt.error());
  if (auto s = stmt.value().bind(1, now - retention_seconds(settings.recording_retention_period)); !s)
    return err(s.error());
  return collect(stmt.value());
}

// Deletes those of `entries` that are still unsaved and answers the recordings no remaining row names. The
// caller holds the transaction.
Result<EntryFiles> delete_rows(sql::Connection& db, const EntryFiles& entries) {
  auto stmt = db.prepare("DELETE FROM transcription_history WHERE id = ?1 AND saved = 0");
  if (!stmt) return err(stmt.error());
  EntryFiles deleted;
  for (const auto& [id, file_name] : entries) {
    (void)stmt.value().reset();
    if (auto s = stmt.value().bind(1, id); !s) return err(s.error());
    if (auto s = stmt.value().execute(); !s) return err(s.error());
    if (db.changes() > 0) deleted.emplace_back(id, file_name);
  }
  // A recording goes once no row names it: after all of these rows are deleted, and only with the rows
  // actually deleted.
  EntryFiles unnamed;
  std::set<std::string> seen;
  for (const auto& [id, file_name] : deleted) {
    if (!seen.insert(file_name).second) continue;
    auto named = recording_has_row(db, file_name);
    if (!named) return err(named.error());
    if (named.value()) {
      history_log().warn("Keeping recording {} of entry {}: another entry names it too", base::json_quoted(file_name),
                         id);
    } else {
      unnamed.emplace_back(id, file_name);
    }
  }
  return unnamed;
}

// Removes the recordings of deleted rows; answers how many files were removed.
std::size_t remove_recordings(const std::filesystem::path& recordings_dir, const EntryFiles& unnamed) {
  std::size_t removed = 0;
  for (const auto& [id, file_name] : unnamed) {
    const auto removal = remove_recording(recordings_dir, file_name);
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

}  // namespace

Status HistoryManager::cleanup_old_entries() const {
  const auto settings = options_.settings();
  const auto period = settings.recording_retention_period;
  if (period == RecordingRetentionPeriod::Never) return base::ok_status();

  auto db = open_connection();
  if (!db) return err(db.error());
  EntryFiles unnamed;
  {
    // Rows are picked and deleted under one write lock: a row that another writer changes can never be
    // deleted on the strength of what it was before.
    auto txn = sql::Transaction::begin(db.value());
    if (!txn) return err(txn.error());
    auto doomed = pick_old_entries(db.value(), settings, options_.clock());
    if (!doomed) return err(doomed.error());
    auto files = delete_rows(db.value(), doomed.value());
    if (!files) return err(files.error());
    if (auto s = txn.value().commit(); !s) return s;
    unnamed = std::move(files).value();
  }

  const auto removed = remove_recordings(recordings_dir_, unnamed);
  if (removed > 0) {
    if (period == RecordingRetentionPeriod::PreserveLimit) {
      history_log().debug("Cleaned up {} old history entries by count", removed);
    } else {
      history_log().debug("Cleaned up {} old history entries based on retention period", removed);
    }
  }
  return base::ok_status();
}

Result<std::size_t> HistoryManager::delete_entries(const EntryFiles& entries) const {
  if (entries.empty()) return std::size_t{0};
  auto db = open_connection();
  if (!db) return err(db.error());
  EntryFiles unnamed;
  {
    auto txn = sql::Transaction::begin(db.value());
    if (!txn) return err(txn.error());
    // The rows may have been chosen on another connection; one the user has saved since then stays, and
    // so does its recording.
    auto files = delete_rows(db.value(), entries);
    if (!files) return err(files.error());
    if (auto s = txn.value().commit(); !s) return err(s.error());
    unnamed = std::move(files).value();
  }
  return remove_recordings(recordings_dir_, unnamed);
}

}  // namespace velmar::history
