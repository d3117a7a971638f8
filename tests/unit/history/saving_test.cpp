/*
 * Drives the manager through saving, updating and retention, and checks three results side by
 * side: the database rows, the files in the recordings folder and the notices the emitter
 * received. A save writes the entry and its statistics row together, then announces the entry and
 * applies the retention settings. The tests steer this from outside by changing the fixture's
 * settings and clock after the manager exists, and by adding triggers or rows with SQL. Entry ids
 * are written out as numbers, which works because each test starts from an empty database and ids
 * count up from 1.
 */
#include "commands/history.h"
#include "history_fixture.h"

namespace velmar::history::test {
namespace {

TEST_F(HistoryTest, SaveStoresEntryAndStatsAndAnnouncesIt) {
  ScopedTimeZone tz("UTC0");
  manager = make();
  auto r = manager->save_transcription(
      NewHistoryEntry{"rec.wav", "hello big world", true, std::string("Hello, world."), std::string("fix"), 2500});
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& e = r.value();
  EXPECT_EQ(e, (HistoryEntry{1, "rec.wav", now, false, "March  1, 2025 -  9:05AM", "hello big world", "Hello, world.",
                             "fix", true}));
  EXPECT_EQ(*manager->get_entry_by_id(1).value(), e);
  // Words are counted in the raw transcription: "hello big world" has 3, while the processed text
  // "Hello, world." has only 2.
  EXPECT_EQ(query_int(db(), "SELECT word_count FROM dictation_stats WHERE history_id = 1"), 3);
  EXPECT_EQ(query_int(db(), "SELECT duration_millis FROM dictation_stats WHERE history_id = 1"), 2500);
  ASSERT_EQ(emitter->events.size(), 1u);
  EXPECT_EQ(emitter->events[0].first, "history-update-payload");
  // Converting to plain nlohmann::json sorts the keys, so this compares content only; the order of
  // the keys is checked on the raw text in the records tests.
  EXPECT_EQ(emitter->events[0].second, nlohmann::json(to_json(HistoryUpdatePayload{HistoryAdded{e}})));
  EXPECT_TRUE(logged("Saved history entry with id 1"));

  // Without a duration the statistics row waits for the next start to fill it in.
  save("later.wav", "x");
  EXPECT_EQ(query_int(db(), "SELECT duration_millis FROM dictation_stats WHERE history_id = 2"), 0);
}

TEST_F(HistoryTest, SaveRefusesNamesThatLeaveRecordings) {
  manager = make();
  // The name is later joined to the recordings folder, so one with a separator or a dot-dot could
  // point elsewhere. The refusal has to come before any write, hence no row and no notice at the
  // end.
  for (const char* bad : {"", "../escape.wav", "sub/dir.wav", "..", "."}) {
    auto r = manager->save_transcription(NewHistoryEntry{bad, "text"});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().find("Invalid recording file name"), std::string::npos);
  }
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transcription_history"), 0);
  EXPECT_TRUE(emitter->events.empty());
}

// Text that is not UTF-8 is refused before it is stored: once stored it could not be shown to the pages.
TEST_F(HistoryTest, SaveAndUpdateRefuseTextThatIsNotUtf8) {
  manager = make();
  const std::string bad = "caf\xe9 \xc0\xaf";  // Latin-1 and an overlong slash
  const struct {
    NewHistoryEntry entry;
    const char* error;
  } cases[] = {
      {{"rec.wav", bad}, "The transcription text is not valid UTF-8"},
      {{"rec.wav", "ok", true, bad, std::nullopt}, "The post-processed text is not valid UTF-8"},
      {{"rec.wav", "ok", true, std::string("ok"), bad}, "The post-processing prompt is not valid UTF-8"},
      {{"rec\xff.wav", "ok"}, "The recording file name is not valid UTF-8"},
  };
  // Each case spoils exactly one field, so the message shows that this field was checked and
  // named. The statistics table is counted too, since a refusal halfway through could leave a row
  // there.
  for (const auto& c : cases) {
    auto r = manager->save_transcription(c.entry);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transcription_history"), 0);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM dictation_stats"), 0);
  EXPECT_TRUE(emitter->events.empty());

  save("rec.wav", "fine");
  // The first round has bad raw text, the second good raw text with bad processed text. After
  // both, row 1 still reads "fine" and the only notice is the one from the save.
  for (const auto& [text, processed] :
       {std::pair<std::string, std::optional<std::string>>{bad, std::nullopt}, {"fine", bad}}) {
    auto r = manager->update_transcription(1, text, processed, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("is not valid UTF-8"), std::string::npos) << r.error();
  }
  EXPECT_EQ(manager->get_entry_by_id(1).value()->transcription_text, "fine");
  EXPECT_EQ(emitter->events.size(), 1u);
}

TEST_F(HistoryTest, SaveIsOneTransaction) {
  manager = make();
  // The trigger lets the entry be inserted but stops its statistics row. Without a shared
  // transaction the entry would remain, with no statistics and no notice. The text given to RAISE
  // comes back as the error unchanged.
  exec_sql(db(),
           "CREATE TRIGGER broken BEFORE INSERT ON dictation_stats BEGIN SELECT RAISE(ABORT, 'stats broken'); END;");
  auto r = manager->save_transcription(NewHistoryEntry{"rec.wav", "text"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "stats broken");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transcription_history"), 0);
  EXPECT_TRUE(emitter->events.empty());
}

TEST_F(HistoryTest, RetentionFailureAfterSaveIsLoggedAndSaveSucceeds) {
  manager = make();
  // A limit of 0 makes the new entry itself due for deletion, and the trigger then blocks that
  // deletion. The save is already complete by this point, so the failure may only reach the log
  // and must not turn the result into an error.
  settings = {0, RecordingRetentionPeriod::PreserveLimit};
  exec_sql(db(),
           "CREATE TRIGGER keep BEFORE DELETE ON transcription_history BEGIN SELECT RAISE(ABORT, 'locked rows'); END;");
  auto r = manager->save_transcription(NewHistoryEntry{"rec.wav", "text"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(logged("Failed to clean up old history entries: locked rows"));
  ASSERT_EQ(emitter->events.size(), 1u);
  EXPECT_EQ(emitter->events[0].second["action"], "added");
}

TEST_F(HistoryTest, FailedNoticeOnlyLogs) {
  manager = make();
  // The database change stands whether or not the notice gets through, so a save, a toggle and a
  // deletion all report success.
  emitter->fail = true;
  EXPECT_TRUE(manager->save_transcription(NewHistoryEntry{"rec.wav", "text"}).ok());
  EXPECT_TRUE(manager->toggle_saved_status(1).ok());
  EXPECT_TRUE(manager->delete_history_entry(1).ok());
  EXPECT_TRUE(logged("Failed to emit history-updated event: bus closed"));
}

TEST_F(HistoryTest, UpdateReplacesTextsAndKeepsKnownDuration) {
  manager = make();
  save("a.wav", "one", 4000);
  save("b.wav", "two");
  // Row 1 gets its statistics row back after row 2's and with timestamp 1, so it can be matched by
  // history_id but not by insertion order or time. Row 2 gets -1, which an update must keep apart
  // from 0, the value of a row still waiting for its duration.
  exec_sql(db(),
           "UPDATE dictation_stats SET duration_millis = -1 WHERE history_id = 2; "
           "DELETE FROM dictation_stats WHERE history_id = 1;"
           "INSERT INTO dictation_stats (history_id, timestamp, word_count, duration_millis) VALUES (1, 1, 1, 4000);");
  for (std::int64_t id : {1, 2}) {
    auto r = manager->update_transcription(id, "three new words", std::string("pp"), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().transcription_text, "three new words");
    EXPECT_EQ(r.value().post_processed_text, "pp");
    // Passing no prompt stores none: an update replaces all three texts and does not merge them
    // with the old ones.
    EXPECT_EQ(r.value().post_process_prompt, std::nullopt);
    EXPECT_EQ(r.value().file_name, id == 1 ? "a.wav" : "b.wav");
    EXPECT_EQ(query_int(db(), "SELECT word_count FROM dictation_stats WHERE history_id = " + std::to_string(id)), 3);
  }
  EXPECT_EQ(query_int(db(), "SELECT duration_millis FROM dictation_stats WHERE history_id = 1"), 4000);
  EXPECT_EQ(query_int(db(), "SELECT duration_millis FROM dictation_stats WHERE history_id = 2"), -1);
  EXPECT_EQ(emitter->events.back().second["action"], "updated");
  EXPECT_EQ(emitter->events.back().second["entry"]["transcription_text"], "three new words");

  // An entry whose statistics row is missing gets one with an unknown duration.
  exec_sql(db(), "DELETE FROM dictation_stats WHERE history_id = 2");
  ASSERT_TRUE(manager->update_transcription(2, "x", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(query_int(db(), "SELECT duration_millis FROM dictation_stats WHERE history_id = 2"), 0);

  // Remembers the count so that the failed update of id 99 can be shown to announce nothing.
  const auto events = emitter->events.size();
  auto missing = manager->update_transcription(99, "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "History entry 99 not found");
  EXPECT_EQ(emitter->events.size(), events);
}

// Entries saved `age` seconds before the reference time; which survive each period.
TEST_F(HistoryTest, RetentionByPeriodWithInjectedClock) {
  // The clock is moved back for every seeded entry, so its starting value is kept to measure ages
  // from and to return to.
  const std::int64_t reference = now;
  const struct {
    RecordingRetentionPeriod period;
    std::int64_t limit;  // seconds an unsaved entry may be old
  } cases[] = {
      {RecordingRetentionPeriod::Never, -1},
      {RecordingRetentionPeriod::Days3, 259'200},
      {RecordingRetentionPeriod::Weeks2, 1'209'600},
      {RecordingRetentionPeriod::Months3, 7'776'000},
  };
  for (const auto& c : cases) {
    // A new folder means a new database, so ids start at 1 again in each case and the entry with
    // index i has id i + 1.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    manager = make();
    // Saving applies retention as well, so it is switched off while the old entries are put in
    // place; the period of the previous case would otherwise still be set.
    settings = {5, RecordingRetentionPeriod::Never};
    // Each limit appears with the age one second beyond it, because an entry exactly at the limit
    // stays. With Days3, ages 0 and 259'200 survive and 259'201 goes.
    std::vector<std::int64_t> ages = {0, 259'200, 259'201, 1'209'600, 1'209'601, 7'776'000, 7'776'001};
    for (std::size_t i = 0; i < ages.size(); ++i) {
      now = reference - ages[i];
      save_with_file("r" + std::to_string(i) + ".wav");
    }
    // This is older than the longest period of 7'776'000 seconds, so only the saved mark can keep
    // the entry.
    now = reference - 10'000'000;
    const auto old_saved = save_with_file("kept.wav");
    ASSERT_TRUE(manager->toggle_saved_status(old_saved.id).ok());

    now = reference;
    settings.recording_retention_period = c.period;
    ASSERT_TRUE(manager->cleanup_old_entries().ok());
    for (std::size_t i = 0; i < ages.size(); ++i) {
      const bool stays = c.limit < 0 || ages[i] <= c.limit;
      const auto file = "r" + std::to_string(i) + ".wav";
      EXPECT_EQ(manager->get_entry_by_id(static_cast<std::int64_t>(i) + 1).value().has_value(), stays)
          << settings::stored_text(c.period) << " age " << ages[i];
      EXPECT_EQ(std::filesystem::exists(recordings() / file), stays) << settings::stored_text(c.period) << " " << file;
    }
    EXPECT_TRUE(std::filesystem::exists(recordings() / "kept.wav"));
    // Statistics rows outlive their entries.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM dictation_stats"), 8);
  }
}

TEST_F(HistoryTest, PreserveLimitKeepsNewestUnsavedAndAllSaved) {
  manager = make();
  for (int i = 0; i < 3; ++i) {
    // Moving the clock between saves gives each entry its own timestamp, so which ones are newest
    // is never a tie.
    now += 10;
    auto e = save_with_file("saved" + std::to_string(i) + ".wav");
    ASSERT_TRUE(manager->toggle_saved_status(e.id).ok());
  }
  for (int i = 0; i < 7; ++i) {
    now += 10;
    save_with_file("u" + std::to_string(i) + ".wav");
  }
  settings = {5, RecordingRetentionPeriod::PreserveLimit};
  now += 10;
  std::filesystem::remove(recordings() / "u1.wav");  // already gone: deleted silently, not counted
  // This save triggers the pruning. The saved entries have ids 1 to 3 and take up none of the 5
  // places; u0 to u7 have ids 4 to 11, of which 7 to 11 stay. Three rows go, but u1.wav had no
  // file left to delete, so the log says 2.
  save_with_file("u7.wav");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(manager->get_entry_by_id(4 + i).value().has_value(), i >= 3) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(recordings() / "u0.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "saved0.wav"));
  EXPECT_TRUE(logged("Cleaned up 2 old history entries by count"));
  EXPECT_FALSE(logged("u1.wav"));
}

TEST_F(HistoryTest, LimitZeroRemovesEvenTheNewEntryButStillAnnouncesIt) {
  manager = make();
  settings = {0, RecordingRetentionPeriod::PreserveLimit};
  const auto e = save_with_file("only.wav");
  // The caller still receives the full entry, although its row and file are gone by the time the
  // save returns. Retention sends no notice of its own, so "added" is the only event.
  EXPECT_EQ(e.id, 1);
  EXPECT_FALSE(manager->get_entry_by_id(1).value().has_value());
  EXPECT_FALSE(std::filesystem::exists(recordings() / "only.wav"));
  ASSERT_EQ(emitter->events.size(), 1u);
  EXPECT_EQ(emitter->events[0].second["action"], "added");
}

TEST_F(HistoryTest, RetentionNeverTouchesFilesOutsideRecordings) {
  manager = make();
  write_wav(dir / "outside.wav", 1, 16000, 10);
  // The rows are written with SQL because save_transcription refuses such names. Timestamp 1 makes
  // them older than any period.
  exec_sql(db(),
           "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
           "VALUES ('../outside.wav', 1, 't', 'x'), ('..', 1, 't', 'x')");
  settings = {5, RecordingRetentionPeriod::Days3};
  ASSERT_TRUE(manager->cleanup_old_entries().ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "outside.wav"));
  EXPECT_TRUE(std::filesystem::is_directory(recordings()));
  EXPECT_TRUE(logged("unsafe file name \"../outside.wav\""));
  // Both rows are removed even though their files were left alone, so a bad name does not keep an
  // expired entry in the list.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transcription_history"), 0);
}

TEST_F(HistoryTest, RetentionSettingCommands) {
  manager = make();
  // The entry is dated 400'000 seconds back, past the 259'200 of days3, and the clock is then
  // restored.
  now -= 400'000;
  save_with_file("old.wav");
  now += 400'000;
  std::optional<RecordingRetentionPeriod> stored;
  auto store = [&](RecordingRetentionPeriod p) {
    stored = p;
    settings.recording_retention_period = p;
  };
  // Names must match exactly, including case, and are checked before the store callback runs, so a
  // bad one leaves the setting untouched.
  for (const char* bad : {"Days3", "days_3", ""}) {
    auto r = commands::update_recording_retention_period(*manager, store, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Invalid retention period: ") + bad);
  }
  EXPECT_FALSE(stored);
  ASSERT_TRUE(commands::update_recording_retention_period(*manager, store, "never").value().is_null());
  EXPECT_TRUE(manager->get_entry_by_id(1).value().has_value());
  // The command first stores the period and then applies it at once. The order matters, because
  // the cleanup reads the settings the callback has just changed.
  ASSERT_TRUE(commands::update_recording_retention_period(*manager, store, "days3").ok());
  EXPECT_EQ(stored, RecordingRetentionPeriod::Days3);
  EXPECT_FALSE(manager->get_entry_by_id(1).value().has_value());

  std::optional<std::uint64_t> limit;
  settings.recording_retention_period = RecordingRetentionPeriod::PreserveLimit;
  save_with_file("a.wav");
  save_with_file("b.wav");
  // Lowering the limit prunes in the same call: of the two entries saved above, one is left.
  auto r = commands::update_history_limit(
      *manager, [&](std::uint64_t l) { limit = l, settings.history_limit = l; }, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(limit, 1u);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transcription_history"), 1);
}

}  // namespace
}  // namespace velmar::history::test
