/*
 * Checks that a start brings a database of any older version up to version 6, fills in missing
 * statistics and durations, and refuses or rolls back what it can't handle. Most tests build an
 * old database by SQL, sometimes with recordings beside it, then create a manager and inspect the
 * tables and the log. The work happens inside HistoryManager::create, so files and rows have to be
 * in place before make() is called.
 */
#include "history_fixture.h"
#include "managers/history/recording_files.h"
#include "managers/history/schema.h"

namespace velmar::history::test {
namespace {

// The schema of each older version, as earlier builds left it.
const char* const kOldSchema[] = {
    "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
    "transcription_text TEXT NOT NULL);",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;",
    "CREATE TABLE dictation_stats (id INTEGER PRIMARY KEY AUTOINCREMENT, history_id INTEGER UNIQUE, "
    "timestamp INTEGER NOT NULL, word_count INTEGER NOT NULL);",
};

// A database at `version` holding two dictations (with statistics rows where the table exists).
void craft_database(const std::filesystem::path& db, int version, bool with_rows = true) {
  std::string sql;
  // Version n is the first n statements applied in order, so version 0 has no tables and 5 is the
  // highest that can be built.
  for (int i = 0; i < version; ++i) sql += kOldSchema[i];
  // The double space in the first text must not add a word, so it counts 3; the empty second text
  // counts 0.
  if (version >= 1 && with_rows) {
    sql +=
        "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) VALUES "
        "('a.wav', 1700000000, 't', 'hello  there world'), ('b.wav', 1700000100, 't', '');";
  }
  // The table has no duration column yet at version 5, and the counts equal what a backfill would
  // compute, so the same checks hold for every starting version.
  if (version >= 5 && with_rows) {
    sql +=
        "INSERT INTO dictation_stats (history_id, timestamp, word_count) VALUES (1, 1700000000, 3), "
        "(2, 1700000100, 0);";
  }
  sql += "PRAGMA user_version = " + std::to_string(version) + ";";
  exec_sql(db, sql);
}

TEST_F(HistoryTest, NewDataDirectoryGetsNewestSchemaAndNothingToFill) {
  manager = make();
  ASSERT_TRUE(manager);
  EXPECT_TRUE(std::filesystem::is_directory(recordings()));
  EXPECT_EQ(query_int(db(), "PRAGMA user_version"), 6);
  EXPECT_EQ(query_int(db(),
                      "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                      "('transcription_history','dictation_stats')"),
            2);
  // With no rows to work on, the backfill steps log nothing.
  EXPECT_FALSE(logged("Backfilled"));
  EXPECT_TRUE(logged("Database migrated from version 0 to 6"));

  // A second start finds nothing to do.
  manager = make();
  EXPECT_TRUE(logged("Database already at latest version 6"));
}

class MigrationFromVersion : public HistoryTest, public ::testing::WithParamInterface<int> {};

// The parameter is the version the database starts from. Two dictations are carried over, one with
// a recording and one without, and their statistics are checked after the start.
TEST_P(MigrationFromVersion, ReachesNewestAndBackfillsFromRecordings) {
  const int version = GetParam();
  // The manager has not run yet, so the folder must be made here for a.wav to be there when the
  // durations are read.
  std::filesystem::create_directories(recordings());
  craft_database(db(), version);
  write_wav(recordings() / "a.wav", 1, 16000, 8000);  // 500 ms; b.wav is missing

  manager = make();
  ASSERT_TRUE(manager);
  EXPECT_EQ(query_int(db(), "PRAGMA user_version"), 6);
  if (version == 0) return;  // no rows to carry over
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM dictation_stats"), 2);
  EXPECT_EQ(query_int(db(), "SELECT word_count FROM dictation_stats WHERE history_id = 1"), 3);
  EXPECT_EQ(query_int(db(), "SELECT word_count FROM dictation_stats WHERE history_id = 2"), 0);
  EXPECT_EQ(query_int(db(), "SELECT duration_millis FROM dictation_stats WHERE history_id = 1"), 500);
  // -1 marks a duration that could not be determined, here because b.wav does not exist.
  EXPECT_EQ(query_int(db(), "SELECT duration_millis FROM dictation_stats WHERE history_id = 2"), -1);
  EXPECT_EQ(query_int(db(), "SELECT post_process_requested FROM transcription_history WHERE id = 1"), 0);
  // Versions 1 to 4 have no statistics table, so both rows are created during the start; version 5
  // already holds them and the line must be absent.
  EXPECT_EQ(logged("Backfilled 2 dictation stats from existing history entries"), version < 5);
  // Only a.wav counts: 8000 frames at 16000 per second are 500 ms. The -1 stored for b.wav is not
  // included.
  EXPECT_TRUE(logged("Backfilled duration for 1 dictation stats"));

  // The page reads the migrated rows.
  auto page = manager->get_history_entries(std::nullopt, 10);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page.value().entries.size(), 2u);
}

// Range leaves out its end, so this runs versions 0 to 5.
INSTANTIATE_TEST_SUITE_P(AllOlderVersions, MigrationFromVersion, ::testing::Range(0, 6));

TEST_F(HistoryTest, OlderTrackingTableSkipsMigrationsItRecorded) {
  craft_database(db(), 4);
  // user_version goes back to 0 so that the tracking table is consulted. Its row for version 5 has
  // success 0 and must not count, which makes 4 the version to continue from.
  exec_sql(db(), "PRAGMA user_version = 0; CREATE TABLE " + std::string(kLegacyMigrationTable) +
                     " (version INTEGER, success BOOLEAN); INSERT INTO " + std::string(kLegacyMigrationTable) +
                     " VALUES (1,1),(2,1),(3,1),(4,1),(5,0);");
  // Re-running migrations 1 to 4 would fail on the existing columns.
  manager = make();
  ASSERT_TRUE(manager);
  EXPECT_TRUE(logged("Migration tracking converted: user_version set to 4"));
  EXPECT_TRUE(logged("Database migrated from version 4 to 6"));
  // The conversion only reads the table; its five rows are still there afterwards.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM " + std::string(kLegacyMigrationTable)), 5);
}

// The tracking table claims version 1 while user_version says 5. Following the table would run
// migration 2 again on a column that exists, so user_version has to win.
TEST_F(HistoryTest, OlderTrackingTableIgnoredWhenVersionIsSet) {
  craft_database(db(), 5);
  exec_sql(db(), "CREATE TABLE " + std::string(kLegacyMigrationTable) +
                     " (version INTEGER, success BOOLEAN); INSERT INTO " + std::string(kLegacyMigrationTable) +
                     " VALUES (1,1);");
  manager = make();
  ASSERT_TRUE(manager);
  EXPECT_FALSE(logged("Migration tracking converted"));
  EXPECT_TRUE(logged("Database migrated from version 5 to 6"));
}

TEST_F(HistoryTest, NewerSchemaIsRefusedUnchanged) {
  exec_sql(db(), "PRAGMA user_version = 7;");
  auto m = HistoryManager::create(options());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(query_int(db(), "PRAGMA user_version"), 7);
  // An empty sqlite_master shows that the refusal came before any table was created.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST_F(HistoryTest, FailedMigrationRollsBackToEarlierVersion) {
  // Version 1 by its number, but already holding migration 2's column: migration 2 fails.
  craft_database(db(), 2);
  exec_sql(db(), "PRAGMA user_version = 1;");
  auto m = HistoryManager::create(options());
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().find("duplicate column"), std::string::npos) << m.error();
  // Neither the version number nor the later tables may move on once migration 2 has failed.
  EXPECT_EQ(query_int(db(), "PRAGMA user_version"), 1);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'dictation_stats'"), 0);
}

// One recording and the duration_millis expected for it after the next start.
struct DurationCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make_file;  // null: no file
  std::int64_t expected;
  const char* log_line;  // expected log text, or nullptr for none about this file
};

TEST_F(HistoryTest, DurationBackfillReadsWavHeaders) {
  // Duration is frames over rate, whatever the channels or sample size: 16000 stereo frames at
  // 16000 give 1000 ms, and 66150 at 44100 give 1500. A file with no frames, one that is not WAV,
  // and a missing one all end as -1.
  const std::vector<DurationCase> cases = {
      {"mono.wav", [](auto& p) { write_wav(p, 1, 16000, 8000); }, 500, nullptr},
      {"stereo.wav", [](auto& p) { write_wav(p, 2, 16000, 16000); }, 1000, nullptr},
      {"cd.wav", [](auto& p) { write_wav(p, 2, 44100, 66150); }, 1500, nullptr},
      {"narrow.wav", [](auto& p) { write_wav(p, 1, 8000, 4000, 8); }, 500, nullptr},
      {"empty.wav", [](auto& p) { write_wav(p, 1, 16000, 0); }, -1, nullptr},
      {"text.wav", [](auto& p) { std::ofstream(p) << "not a wav file at all"; }, -1, "Skipping duration backfill for"},
      {"missing.wav", nullptr, -1, nullptr},
      {"../outside.wav", nullptr, -1, "unsafe file name"},
  };
  manager = make();
  // A valid recording of 500 ms, so the expected -1 proves that the file outside the folder was
  // not used.
  write_wav(dir / "outside.wav", 1, 16000, 8000);
  for (const auto& c : cases) {
    if (c.make_file) c.make_file(recordings() / c.name);
    if (is_plain_file_name(c.name)) save(c.name, "w");  // no duration: stored as 0, filled in at next start
  }
  // "../outside.wav" cannot be saved through the manager; put it in the way an old build might have.
  exec_sql(db(),
           "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
           "VALUES ('../outside.wav', 1, 't', 'w'); INSERT INTO dictation_stats (history_id, timestamp, "
           "word_count) SELECT MAX(id), 1, 1 FROM transcription_history;");
  // Differs from the 500 ms in the file's header, so an overwrite of a known duration would show.
  exec_sql(db(),
           "UPDATE dictation_stats SET duration_millis = 1234 WHERE history_id = "
           "(SELECT id FROM transcription_history WHERE file_name = 'mono.wav')");

  // Drops the lines of the first start and the saves, leaving only those of the start under test.
  reset_log();
  manager = make();
  for (const auto& c : cases) {
    const auto expected = std::string(c.name) == "mono.wav" ? 1234 : c.expected;  // known rows stay
    EXPECT_EQ(query_int(db(),
                        "SELECT ds.duration_millis FROM dictation_stats ds JOIN transcription_history th "
                        "ON th.id = ds.history_id WHERE th.file_name = '" +
                            std::string(c.name) + "'"),
              expected)
        << c.name;
  }
  for (const auto& c : cases) {
    if (c.log_line) {
      EXPECT_TRUE(logged(c.log_line)) << c.name;
    }
  }
  // A recording that is gone gets its -1 without a log line, unlike an unreadable one.
  EXPECT_FALSE(logged("missing.wav"));
  // The three are stereo, cd and narrow; mono already had a duration, and rows that end as -1 are
  // not counted.
  EXPECT_TRUE(logged("Backfilled duration for 3 dictation stats"));
}

}  // namespace
}  // namespace velmar::history::test
