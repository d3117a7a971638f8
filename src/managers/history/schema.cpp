/*
 * Brings a history database up to the current table layout and then fills in statistics that older
 * rows lack. The schema version lives in SQLite's user_version, which is seeded from an older
 * tracking table if need be and then decides which migrations run. The fill-in needs the migrated
 * tables, so migrate_schema() has to succeed before backfill_statistics() is called. Each group of
 * writes runs in its own transaction, so a failed step leaves the results of earlier steps in
 * place but none of its own.
 */
#include "managers/history/schema.h"

#include "base/json_text.h"

#include "managers/history/history_log.h"
#include "managers/history/recording_files.h"
#include "managers/history/text.h"

#include <spdlog/fmt/fmt.h>

#include <array>

namespace velmar::history {
namespace {

using base::err;

// The entry at index n takes the database from version n to n + 1, so position is meaning: add new
// migrations at the end and leave the existing ones in place and unchanged. Databases already past
// an entry will not run it again.
constexpr std::array<std::string_view, 6> kMigrations = {
    "CREATE TABLE IF NOT EXISTS transcription_history (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    file_name TEXT NOT NULL,\n"
    "    timestamp INTEGER NOT NULL,\n"
    "    saved BOOLEAN NOT NULL DEFAULT 0,\n"
    "    title TEXT NOT NULL,\n"
    "    transcription_text TEXT NOT NULL\n"
    ");",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;",
    "CREATE TABLE IF NOT EXISTS dictation_stats (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    history_id INTEGER UNIQUE,\n"
    "    timestamp INTEGER NOT NULL,\n"
    "    word_count INTEGER NOT NULL\n"
    ");",
    "ALTER TABLE dictation_stats ADD COLUMN duration_millis INTEGER NOT NULL DEFAULT 0;",
};
static_assert(kMigrations.size() == 6);

base::Result<std::int32_t> user_version(sql::Connection& db) { return sql::query_int32(db, "PRAGMA user_version"); }

base::Status set_user_version(sql::Connection& db, std::int32_t version) {
  // PRAGMA takes no bound parameters; the value is our own integer.
  return db.exec(fmt::format("PRAGMA user_version = {}", version));
}

// An earlier build tracked applied migrations in a table of its own; carry its highest successful
// version over so those migrations are not attempted again.
base::Status convert_legacy_tracking(sql::Connection& db) {
  // COUNT(*) yields a row even when nothing matches, so a missing table reads as 0 and not as the
  // "no rows" error of query_int32().
  auto exists = sql::query_int32(
      db,
      fmt::format("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='{}'", kLegacyMigrationTable));
  if (!exists || exists.value() == 0) return base::ok_status();
  auto current = user_version(db);
  if (!current) return err(current.error());
  // The old table is never dropped, so it is found at every start. A version of 1 or more shows
  // that user_version is already in charge and must not be overwritten with the older number.
  if (current.value() >= 1) return base::ok_status();
  // MAX over no rows is NULL, which COALESCE turns into 0. With versions 1, 2 and 3 successful and
  // 4 failed the result is 3, and apply_migrations() goes on with index 3, the fourth migration.
  auto legacy = sql::query_int32(
      db, fmt::format("SELECT COALESCE(MAX(version), 0) FROM {} WHERE success = 1", kLegacyMigrationTable));
  const std::int32_t version = legacy ? legacy.value() : 0;
  if (version <= 0) return base::ok_status();
  history_log().info("Converting migration tracking of the older database layer at version {}", version);
  if (auto s = set_user_version(db, version); !s) return s;
  history_log().info("Migration tracking converted: user_version set to {}", version);
  return base::ok_status();
}

// Runs all pending migrations in a single transaction, so the database ends up either at the
// newest version or where it was.
base::Status apply_migrations(sql::Connection& db, std::int32_t from) {
  const auto newest = static_cast<std::int32_t>(kMigrations.size());
  if (from > newest) {
    return err(fmt::format("Database schema version {} is newer than the supported version {}", from, newest));
  }
  // Leaving here spares an up-to-date database the write lock that Transaction::begin() would
  // take.
  if (from == newest) return base::ok_status();
  auto txn = sql::Transaction::begin(db);
  if (!txn) return err(txn.error());
  // With `from` at 4, indexes 4 and 5 run and are reported as migrations 5 and 6. A negative
  // stored version starts at index 0.
  for (auto n = std::max(from, 0); n < newest; ++n) {
    if (auto s = db.exec(kMigrations[static_cast<std::size_t>(n)]); !s) {
      return err(fmt::format("Migration {} failed: {}", n + 1, s.error()));
    }
  }
  // user_version is part of the database file and obeys the transaction, so the number and the
  // tables change together or not at all.
  if (auto s = set_user_version(db, newest); !s) return s;
  return txn.value().commit();
}

// Adds a statistics row for each history entry, but only while the statistics table is empty; a
// single existing row makes it do nothing.
base::Status backfill_stats_rows(sql::Connection& db) {
  {
    // The count's statement ends before the write begins: a connection still reading cannot wait for
    // another writer, and would fail at once if another run holds the database.
    auto count = db.prepare("SELECT COUNT(*) FROM dictation_stats");
    if (!count) return err(count.error());
    auto has_row = count.value().step();
    if (!has_row) return err(has_row.error());
    auto rows = count.value().int64_at(0);
    if (!rows) return err(rows.error());
    if (rows.value() > 0) return base::ok_status();
  }

  // One transaction for the whole walk is essential: if part of the rows were kept after a
  // failure, the table would no longer be empty and the rest would never be added.
  auto txn = sql::Transaction::begin(db);
  if (!txn) return err(txn.error());
  auto select = db.prepare("SELECT id, timestamp, transcription_text FROM transcription_history");
  if (!select) return err(select.error());
  // duration_millis is left out and so takes its default of 0, which marks the row for
  // backfill_durations(). OR IGNORE passes over an entry that already has a row, as history_id is
  // unique.
  auto insert =
      db.prepare("INSERT OR IGNORE INTO dictation_stats (history_id, timestamp, word_count) VALUES (?1, ?2, ?3)");
  if (!insert) return err(insert.error());
  std::int64_t inserted = 0;
  auto& ins = insert.value();
  auto walked = sql::for_each_row(select.value(), [&](sql::Statement& sel) -> base::Status {
    auto id = sel.int64("id");
    if (!id) return err(id.error());
    auto ts = sel.int64("timestamp");
    if (!ts) return err(ts.error());
    auto text = sel.text("transcription_text");
    if (!text) return err(text.error());
    (void)ins.reset();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, hence the
    // reset before each round.
    for (auto s : {ins.bind(1, id.value()), ins.bind(2, ts.value()),
                   ins.bind(3, static_cast<std::int64_t>(count_words(text.value())))}) {
      if (!s) return s;
    }
    if (auto s = ins.execute(); !s) return s;
    ++inserted;
    return base::ok_status();
  });
  if (!walked) return walked;
  if (auto s = txn.value().commit(); !s) return s;
  if (inserted > 0) history_log().info("Backfilled {} dictation stats from existing history entries", inserted);
  return base::ok_status();
}

// Milliseconds of a recording, or -1 when none can be found (the value is never retried).
std::int64_t recording_duration(const std::filesystem::path& recordings_dir, const std::string& file_name) {
  // The name comes from the database and is checked before it is joined to the directory: an
  // absolute path would replace the directory, and ".." would lead out of it.
  if (!is_plain_file_name(file_name)) {
    history_log().error("Skipping duration backfill for recording with unsafe file name {}",
                        base::json_quoted(file_name));
    return -1;
  }
  const auto path = recordings_dir / file_name;
  std::error_code ec;
  // With `ec` given, a file system error does not throw; it counts as a missing file.
  if (!std::filesystem::exists(path, ec)) return -1;
  auto millis = wav_duration_millis(path);
  if (!millis) {
    history_log().debug("Skipping duration backfill for \"{}\": {}", path.string(), millis.error());
    return -1;
  }
  // A length of 0 must not be stored as such, since 0 means "not yet looked at" and the row would
  // be picked up at every start. So 0 becomes -1, while 1500 stays 1500.
  return millis.value() < 1 ? -1 : millis.value();
}

// Gives each row that still has duration 0 either a positive length or -1. Both take the row out
// of the query, so a recording is examined once.
base::Status backfill_durations(sql::Connection& db, const std::filesystem::path& recordings_dir) {
  auto txn = sql::Transaction::begin(db);
  if (!txn) return err(txn.error());
  // The inner join passes over statistics whose history entry is gone: without it there is no file
  // name to look up, and their duration stays 0.
  auto select = db.prepare(
      "SELECT ds.id, th.file_name FROM dictation_stats ds "
      "INNER JOIN transcription_history th ON th.id = ds.history_id WHERE ds.duration_millis = 0");
  if (!select) return err(select.error());
  auto update = db.prepare("UPDATE dictation_stats SET duration_millis = ?1 WHERE id = ?2");
  if (!update) return err(update.error());
  std::int64_t filled = 0;
  auto& upd = update.value();
  auto walked = sql::for_each_row(select.value(), [&](sql::Statement& sel) -> base::Status {
    auto id = sel.int64("id");
    if (!id) return err(id.error());
    auto name = sel.text("file_name");
    if (!name) return err(name.error());
    const auto millis = recording_duration(recordings_dir, name.value());
    (void)upd.reset();
    for (auto s : {upd.bind(1, millis), upd.bind(2, id.value())}) {
      if (!s) return s;
    }
    if (auto s = upd.execute(); !s) return s;
    // Rows marked -1 are written too but not counted, so the log line tells only of durations
    // really found.
    if (millis > 0) ++filled;
    return base::ok_status();
  });
  if (!walked) return walked;
  if (auto s = txn.value().commit(); !s) return s;
  if (filled > 0) history_log().info("Backfilled duration for {} dictation stats", filled);
  return base::ok_status();
}

}  // namespace

// The conversion must come first because it can raise user_version, from which apply_migrations()
// takes its starting point. The version logged as "before" is therefore the converted one.
base::Status migrate_schema(sql::Connection& db) {
  if (auto s = convert_legacy_tracking(db); !s) return s;
  auto before = user_version(db);
  if (!before) return err(before.error());
  history_log().debug("Database version before migration: {}", before.value());
  if (auto s = apply_migrations(db, before.value()); !s) return s;
  auto after = user_version(db);
  if (!after) return err(after.error());
  if (after.value() > before.value()) {
    history_log().info("Database migrated from version {} to {}", before.value(), after.value());
  } else {
    history_log().debug("Database already at latest version {}", after.value());
  }
  return base::ok_status();
}

// The order matters: rows created by the first step start with duration 0, so the second step
// fills them in during the same run.
base::Status backfill_statistics(sql::Connection& db, const std::filesystem::path& recordings_dir) {
  if (auto s = backfill_stats_rows(db); !s) return s;
  return backfill_durations(db, recordings_dir);
}

}  // namespace velmar::history
