// Saving, updating and reading single history entries.
#include "managers/history/history_log.h"
#include "base/json_text.h"
#include "managers/history/entry_rows.h"
#include "managers/history/history_manager.h"
#include "managers/history/local_time.h"
#include "managers/history/recording_files.h"
#include "managers/history/text.h"

#include <spdlog/fmt/fmt.h>

namespace velmar::history {
namespace {

using base::err;

// Text is stored only as UTF-8: the pages could not be sent anything else.
Status check_utf8(std::string_view what, std::string_view text) {
  if (is_valid_utf8(text)) return base::ok_status();
  return err(fmt::format("The {} is not valid UTF-8", what));
}

// Returns the first failure in argument order. An absent optional goes through the same check as a
// present one, as an empty string.
Status check_texts(const std::string& transcription_text, const std::optional<std::string>& post_processed_text,
                   const std::optional<std::string>& post_process_prompt) {
  if (auto s = check_utf8("transcription text", transcription_text); !s) return s;
  if (auto s = check_utf8("post-processed text", post_processed_text.value_or("")); !s) return s;
  return check_utf8("post-processing prompt", post_process_prompt.value_or(""));
}

// There are three outcomes: an error, an empty optional when no row has this id, or the entry. It
// works on the caller's connection so that update_transcription() can read back its own change
// before committing it.
Result<std::optional<HistoryEntry>> read_entry(sql::Connection& db, std::int64_t id) {
  // kEntryColumns supplies everything before FROM, including the space that separates them.
  auto stmt = db.prepare(std::string(kEntryColumns) + "FROM transcription_history WHERE id = ?1");
  if (!stmt) return err(stmt.error());
  if (auto st = stmt.value().bind(1, id); !st) return err(st.error());
  auto row = stmt.value().step();
  if (!row) return err(row.error());
  if (!row.value()) return std::optional<HistoryEntry>();
  // The conversion reads the row the statement stands on, so it has to happen before another step
  // or the end of `stmt`.
  auto entry = history_row_to_entry(stmt.value());
  if (!entry) return err(entry.error());
  return std::optional<HistoryEntry>(std::move(entry).value());
}

}  // namespace

// Checks all input before a database is opened, then stores, cleans up and notifies, in that
// order. The returned entry carries the id the database assigned.
Result<HistoryEntry> HistoryManager::save_transcription(const NewHistoryEntry& input) const {
  if (!is_plain_file_name(input.file_name)) {
    return err(fmt::format("Invalid recording file name: {}", base::json_quoted(input.file_name)));
  }
  if (auto s = check_utf8("recording file name", input.file_name); !s) return err(s.error());
  if (auto s = check_texts(input.transcription_text, input.post_processed_text, input.post_process_prompt); !s) {
    return err(s.error());
  }
  HistoryEntry entry;
  entry.file_name = input.file_name;
  // The clock is read once and the title is built from that reading, so title and timestamp
  // describe the same moment.
  entry.timestamp = options_.clock();
  entry.title = format_title(entry.timestamp);
  entry.transcription_text = input.transcription_text;
  entry.post_processed_text = input.post_processed_text;
  entry.post_process_prompt = input.post_process_prompt;
  entry.post_process_requested = input.post_process_requested;

  auto db = open_connection();
  if (!db) return err(db.error());
  {
    // The entry and its statistics row are stored together or not at all.
    auto txn = sql::Transaction::begin(db.value());
    // From here to the commit, each early return destroys the guard and so rolls back whatever was
    // written.
    if (!txn) return err(txn.error());
    auto id = insert_entry(db.value(), entry);
    if (!id) return err(id.error());
    entry.id = id.value();
    // The id must already be set on `entry`, because the statistics row belongs to it. An absent
    // duration is passed as 0, the value that backfill_durations() selects as still unknown.
    if (auto s = upsert_stats(db.value(), entry, input.duration_millis.value_or(0)); !s) return err(s.error());
    if (auto s = txn.value().commit(); !s) return err(s.error());
  }
  history_log().debug("Saved history entry with id {}", entry.id);

  // The entry is stored; a failed clean-up must not make the caller believe otherwise.
  if (auto s = cleanup_old_entries(); !s) {
    history_log().error("Failed to clean up old history entries: {}", s.error());
  }
  // Sent only after the commit, so listeners never hear of an entry that was rolled back.
  notify_or_log(HistoryAdded{entry});
  return entry;
}

// Replaces all three texts at once: an absent optional writes NULL and clears what was stored. The
// update, the read-back and the statistics change share one transaction, so a failure in any of
// them leaves the old texts in place.
Result<HistoryEntry> HistoryManager::update_transcription(std::int64_t id, const std::string& transcription_text,
                                                          const std::optional<std::string>& post_processed_text,
                                                          const std::optional<std::string>& post_process_prompt) const {
  if (auto s = check_texts(transcription_text, post_processed_text, post_process_prompt); !s) return err(s.error());
  auto db = open_connection();
  if (!db) return err(db.error());
  auto txn = sql::Transaction::begin(db.value());
  if (!txn) return err(txn.error());
  auto stmt = db.value().prepare(
      "UPDATE transcription_history SET transcription_text = ?1, post_processed_text = ?2, "
      "post_process_prompt = ?3 WHERE id = ?4");
  if (!stmt) return err(stmt.error());
  auto& s = stmt.value();
  // All four binds run, in order, while the list is built; the loop then reports the first that
  // failed.
  for (auto st :
       {s.bind(1, transcription_text), s.bind(2, post_processed_text), s.bind(3, post_process_prompt), s.bind(4, id)}) {
    if (!st) return err(st.error());
  }
  if (auto st = s.execute(); !st) return err(st.error());
  // SQLite counts the rows the WHERE clause matched, even if the new values equal the old ones, so
  // 0 means that the id does not exist.
  if (db.value().changes() == 0) return err(fmt::format("History entry {} not found", id));
  // The caller passed only the texts; the statistics and the notification need the whole entry, so
  // it is read back inside the transaction.
  auto entry = read_entry(db.value(), id);
  if (!entry) return err(entry.error());
  if (!entry.value()) return err(fmt::format("History entry {} not found", id));
  // Duration 0 keeps a stored duration; a missing statistics row is created and filled in at next start.
  if (auto st = upsert_stats(db.value(), *entry.value(), 0); !st) return err(st.error());
  if (auto st = txn.value().commit(); !st) return err(st.error());
  history_log().debug("Updated transcription for history entry {}", id);
  notify_or_log(HistoryUpdated{*entry.value()});
  return *entry.value();
}

// An unknown id gives an empty optional, not an error, unlike update_transcription(), which fails
// on it.
Result<std::optional<HistoryEntry>> HistoryManager::get_entry_by_id(std::int64_t id) const {
  auto db = open_connection();
  if (!db) return err(db.error());
  return read_entry(db.value(), id);
}

}  // namespace velmar::history
