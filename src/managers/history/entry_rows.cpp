/*
 * Writes an entry as its history row and its statistics row, and answers whether a recording still
 * has a history row. All three functions work on the connection they are given and begin no
 * transaction, so commit or rollback stays with the caller. The id that `insert_entry` answers has
 * to be in `entry.id` before `upsert_stats` runs, since that id keys the statistics row.
 */
#include "managers/history/entry_rows.h"

#include "managers/history/text.h"

namespace velmar::history {

using base::err;

namespace {

// `excluded` is the row that failed to insert. With 4200 stored, a new duration of 0 or -1 leaves
// 4200 and a new 3900 replaces it; a first insert stores the duration as given.
constexpr const char* kUpsertStats =
    "INSERT INTO dictation_stats (history_id, timestamp, word_count, duration_millis) "
    "VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(history_id) DO UPDATE SET "
    "timestamp = excluded.timestamp, "
    "word_count = excluded.word_count, "
    "duration_millis = CASE "
    "WHEN excluded.duration_millis > 0 THEN excluded.duration_millis "
    "ELSE dictation_stats.duration_millis "
    "END";

}  // namespace

base::Status upsert_stats(sql::Connection& db, const HistoryEntry& entry, std::int64_t duration_millis) {
  auto stmt = db.prepare(kUpsertStats);
  if (!stmt) return err(stmt.error());
  auto& s = stmt.value();
  // The list runs all four binds before the loop looks at the first result; the loop then returns
  // the earliest failure.
  for (auto st :
       {s.bind(1, entry.id), s.bind(2, entry.timestamp),
        s.bind(3, static_cast<std::int64_t>(count_words(entry.transcription_text))), s.bind(4, duration_millis)}) {
    if (!st) return st;
  }
  return s.execute();
}

base::Result<std::int64_t> insert_entry(sql::Connection& db, const HistoryEntry& e) {
  auto stmt = db.prepare(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
      "post_processed_text, post_process_prompt, post_process_requested) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!stmt) return err(stmt.error());
  auto& s = stmt.value();
  // `e.saved` is not consulted: a new row starts unsaved whatever the entry says.
  for (auto st : {s.bind(1, e.file_name), s.bind(2, e.timestamp), s.bind(3, false), s.bind(4, e.title),
                  s.bind(5, e.transcription_text), s.bind(6, e.post_processed_text), s.bind(7, e.post_process_prompt),
                  s.bind(8, e.post_process_requested)}) {
    if (!st) return err(st.error());
  }
  if (auto st = s.execute(); !st) return err(st.error());
  return db.last_insert_rowid();
}

base::Result<bool> recording_has_row(sql::Connection& db, std::string_view file_name) {
  auto stmt = db.prepare("SELECT EXISTS (SELECT 1 FROM transcription_history WHERE file_name = ?1)");
  if (!stmt) return err(stmt.error());
  if (auto st = stmt.value().bind(1, file_name); !st) return err(st.error());
  auto row = stmt.value().step();
  if (!row) return err(row.error());
  // EXISTS yields one row holding 0 or 1, so a missing row is an error, not a "no".
  if (!row.value()) return err(std::string(sql::kNoRowsError));
  auto named = stmt.value().int64_at(0);
  if (!named) return err(named.error());
  return named.value() != 0;
}

}  // namespace velmar::history
