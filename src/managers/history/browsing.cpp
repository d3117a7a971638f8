// Paging through the history, deleting an entry and flipping its saved mark at the user's request.
#include "managers/history/history_log.h"
#include "base/json_text.h"
#include "managers/history/entry_rows.h"
#include "managers/history/history_manager.h"
#include "managers/history/recording_files.h"

#include <algorithm>

namespace velmar::history {
namespace {

using base::err;
constexpr std::uint64_t kMaxPageSize = 100;

}  // namespace

Result<PaginatedHistory> HistoryManager::get_history_entries(std::optional<std::int64_t> cursor,
                                                             std::optional<std::uint64_t> limit) const {
  auto db = open_connection();
  if (!db) return err(db.error());
  std::string sql = std::string(kEntryColumns) + "FROM transcription_history ";
  if (limit && cursor)
    sql += "WHERE id < ?1 ORDER BY id DESC LIMIT ?2";
  else if (limit)
    sql += "ORDER BY id DESC LIMIT ?1";
  else
    sql += "ORDER BY id DESC";
  auto stmt = db.value().prepare(sql);
  if (!stmt) return err(stmt.error());
  auto& s = stmt.value();

  // One row beyond the page tells whether more entries follow.
  const std::uint64_t page_size = limit ? std::min(*limit, kMaxPageSize) : 0;
  const auto fetch = static_cast<std::int64_t>(page_size + 1);
  if (limit && cursor) {
    for (auto st : {s.bind(1, *cursor), s.bind(2, fetch)}) {
      if (!st) return err(st.error());
    }
  } else if (limit) {
    if (auto st = s.bind(1, fetch); !st) return err(st.error());
  }

  PaginatedHistory page;
  auto walked = sql::for_each_row(s, [&](sql::Statement& row) -> Status {
    auto entry = history_row_to_entry(row);
    if (!entry) return err(entry.error());
    page.entries.push_back(std::move(entry).value());
    return base::ok_status();
  });
  if (!walked) return err(walked.error());
  if (limit && page.entries.size() > page_size) {
    page.entries.pop_back();
    page.has_more = true;
  }
  return page;
}

Status HistoryManager::delete_history_entry(std::int64_t id) const {
  auto db = open_connection();
  if (!db) return err(db.error());
  std::optional<std::string> file_name;
  bool other_row_names_it = false;
  {
    auto txn = sql::Transaction::begin(db.value());
    if (!txn) return err(txn.error());
    // One statement reads the file name and deletes the row, so the recording considered is always the one
    // of the row deleted; the row goes first, so a failed deletion leaves the entry whole, recording included.
    auto stmt = db.value().prepare("DELETE FROM transcription_history WHERE id = ?1 RETURNING file_name");
    if (!stmt) return err(stmt.error());
    auto& s = stmt.value();
    if (auto st = s.bind(1, id); !st) return st;
    auto row = s.step();
    if (!row) return err(row.error());
    if (row.value()) {
      auto name = s.text("file_name");
      if (name) {
        file_name = std::move(name).value();
      } else {
        history_log().error("Not deleting recording of entry {}: {}", id, name.error());
      }
      if (auto done = s.step(); !done) return err(done.error());
    }
    if (file_name) {
      auto named = recording_has_row(db.value(), *file_name);
      if (!named) return err(named.error());
      other_row_names_it = named.value();
    }
    if (auto st = txn.value().commit(); !st) return st;
  }

  if (file_name && other_row_names_it) {
    history_log().warn("Keeping recording {} of entry {}: another entry names it too", base::json_quoted(*file_name),
                       id);
  } else if (file_name) {
    const auto removal = remove_recording(recordings_dir_, *file_name);
    if (removal.outcome == RemovalOutcome::failed) {
      history_log().error("Failed to delete audio file {}: {}", *file_name, removal.error);
    } else if (removal.outcome == RemovalOutcome::refused) {
      history_log().error("Not deleting recording of entry {} with unsafe file name {}", id,
                          base::json_quoted(*file_name));
    }
  }
  history_log().debug("Deleted history entry with id: {}", id);
  notify_or_log(HistoryDeleted{id});
  return base::ok_status();
}

Status HistoryManager::toggle_saved_status(std::int64_t id) const {
  auto db = open_connection();
  if (!db) return err(db.error());
  // Read and write in one statement: a flip computed from an earlier read could undo a concurrent change,
  // and a write after a read on one connection cannot wait for another writer.
  auto stmt = db.value().prepare("UPDATE transcription_history SET saved = NOT saved WHERE id = ?1 RETURNING saved");
  if (!stmt) return err(stmt.error());
  auto& s = stmt.value();
  if (auto st = s.bind(1, id); !st) return st;
  auto row = s.step();
  if (!row) return err(row.error());
  if (!row.value()) return err(std::string(sql::kNoRowsError));  // no row changed: no such entry
  auto now_saved = s.flag("saved");
  if (!now_saved) return err(now_saved.error());
  if (auto done = s.step(); !done) return err(done.error());
  history_log().debug("Toggled saved status for entry {}: {}", id, now_saved.value() ? "true" : "false");
  notify_or_log(HistoryToggled{id});
  return base::ok_status();
}

}  // namespace velmar::history
