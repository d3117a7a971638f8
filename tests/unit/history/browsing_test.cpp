/*
 * Exercises paging, deleting, toggling and audio path lookup on the history, partly through the
 * manager itself and partly through the command functions that take it. Rows come either from
 * fill(), which inserts them by SQL, or from save(), which also announces an event and adds a
 * statistics row. Results are read back from the returned page, the database, the recordings
 * folder, the captured log and the emitter. Each test has a fresh database whose ids start at 1,
 * so rows are named by number. The manager has to be created before rows are inserted, because
 * creating it builds the tables.
 */
#include "commands/history.h"
#include "history_fixture.h"

namespace velmar::history::test {
namespace {

class BrowsingTest : public HistoryTest {
 protected:
  // `count` entries with ids 1..count, written in one statement to keep the test fast.
  void fill(int count) {
    manager = make();
    // The recursion stops at i = count, so fill(26) gives ids 1 to 26; the first row comes from
    // the plain SELECT 1 and is inserted even for a count of 0. Timestamps rise with the id, so
    // the newest entry is also the one with the highest id.
    exec_sql(db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                       ") INSERT INTO transcription_history (file_name, timestamp, title, "
                       "transcription_text) SELECT 'r' || i || '.wav', 1700000000 + i, 't', 'entry ' || i FROM n");
  }
  std::vector<std::int64_t> ids(std::optional<std::int64_t> cursor, std::optional<std::uint64_t> limit,
                                bool* has_more) {
    // A failed read is reported but does not stop the test: the result is then an empty list and
    // *has_more keeps whatever the caller put there.
    auto r = manager->get_history_entries(cursor, limit);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    std::vector<std::int64_t> out;
    if (!r.ok()) return out;
    for (const auto& e : r.value().entries) out.push_back(e.id);
    *has_more = r.value().has_more;
    return out;
  }
};

// Both ends are included, so descending(26, 2) holds 25 ids; a `from` below `to` gives an empty
// list.
std::vector<std::int64_t> descending(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> v;
  for (auto i = from; i >= to; --i) v.push_back(i);
  return v;
}

TEST_F(BrowsingTest, PagesByCursorWithHasMore) {
  fill(26);
  // The cursor is exclusive: cursor 10 with limit 3 gives 9, 8, 7 and has_more is true because 6
  // to 1 remain, while cursor 4 gives 3, 2, 1 and nothing is left. A limit of 0 returns no entries
  // but still reports whether older ones exist, so cursor 5 gives true and cursor 1 false.
  const struct {
    std::optional<std::int64_t> cursor;
    std::optional<std::uint64_t> limit;
    std::vector<std::int64_t> ids;
    bool has_more;
  } cases[] = {
      {std::nullopt, 25, descending(26, 2), true},
      {std::nullopt, 26, descending(26, 1), false},
      {2, 25, {1}, false},
      {10, 3, {9, 8, 7}, true},
      {4, 3, {3, 2, 1}, false},
      {1, 5, {}, false},
      {-5, 5, {}, false},
      {std::nullopt, 0, {}, true},
      {5, 0, {}, true},
      {1, 0, {}, false},
      {std::nullopt, 500, descending(26, 1), false},
      {10, std::nullopt, descending(26, 1), false},  // no limit: the cursor is not applied
      {std::nullopt, std::nullopt, descending(26, 1), false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that does not write the flag fails
    // the check below.
    bool has_more = !c.has_more;
    EXPECT_EQ(ids(c.cursor, c.limit, &has_more), c.ids)
        << "cursor " << c.cursor.value_or(-999) << " limit " << c.limit.value_or(999);
    EXPECT_EQ(has_more, c.has_more) << "cursor " << c.cursor.value_or(-999) << " limit " << c.limit.value_or(999);
  }
}

TEST_F(BrowsingTest, PageSizeIsCappedAt100AndWalkVisitsEveryEntryOnce) {
  fill(230);
  bool has_more = false;
  EXPECT_EQ(ids(std::nullopt, 500, &has_more).size(), 100u);
  EXPECT_TRUE(has_more);

  std::vector<std::int64_t> seen;
  std::optional<std::int64_t> cursor;
  // With 230 entries the walk takes nine pages of 25 and a last one of 5, each cursor being the
  // lowest id of the page before.
  do {
    auto page = ids(cursor, 25, &has_more);
    // Has to end the test, since an empty page has no back() to take the next cursor from.
    ASSERT_FALSE(page.empty());
    seen.insert(seen.end(), page.begin(), page.end());
    cursor = page.back();
  } while (has_more);
  EXPECT_EQ(seen, descending(230, 1));
}

TEST_F(BrowsingTest, ExactlyAPageHasNoMore) {
  // The table holds exactly one page, the boundary where a full page must not be taken as a sign
  // that more follows.
  fill(25);
  bool has_more = true;
  EXPECT_EQ(ids(std::nullopt, 25, &has_more).size(), 25u);
  EXPECT_FALSE(has_more);
}

TEST_F(BrowsingTest, CommandAnswersPageJson) {
  fill(2);
  auto r = commands::get_history_entries(*manager, std::nullopt, 1);
  ASSERT_TRUE(r.ok());
  const auto& j = r.value();
  EXPECT_EQ(j.begin().key(), "entries");
  EXPECT_EQ(j["has_more"], true);
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["id"], 2);
  EXPECT_TRUE(j["entries"][0]["post_processed_text"].is_null());
}

// A row written with bytes that are not UTF-8 (by an older build or another tool) is shown with U+FFFD in
// their place; it never takes the page, or the start, down with it.
TEST_F(BrowsingTest, ARowThatIsNotUtf8NeverBreaksThePage) {
  fill(3);
  // In the first text, 9F is a continuation byte with no lead byte; ff can't occur in UTF-8, and
  // c3 is a lead byte with nothing after it. Each becomes one U+FFFD. Emptying dictation_stats
  // gives the restart below a row to count again.
  exec_sql(db(),
           "UPDATE transcription_history SET transcription_text = CAST(x'6361669F21' AS TEXT), "
           "title = CAST(x'ff' AS TEXT), post_processed_text = CAST(x'c3' AS TEXT) WHERE id = 2;"
           "DELETE FROM dictation_stats;");
  auto r = commands::get_history_entries(*manager, std::nullopt, 25);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& entries = r.value()["entries"];
  ASSERT_EQ(entries.size(), 3u);
  // Entries come newest first, so id 2 is at index 1 of 3.
  EXPECT_EQ(entries[1]["transcription_text"], "caf\uFFFD!");
  EXPECT_EQ(entries[1]["title"], "\uFFFD");
  EXPECT_EQ(entries[1]["post_processed_text"], "\uFFFD");
  EXPECT_EQ(entries[0]["transcription_text"], "entry 3");
  // dump() throws by default on a string that is not valid UTF-8, so this shows the replacement
  // was made before the JSON was built.
  EXPECT_NO_THROW((void)r.value().dump());
  EXPECT_EQ(manager->get_entry_by_id(2).value()->transcription_text, "caf\uFFFD!");

  // The next start counts the row's words again from the same text.
  manager = make();
  ASSERT_TRUE(manager);
  EXPECT_EQ(query_int(db(), "SELECT word_count FROM dictation_stats WHERE history_id = 2"), 1);
}

TEST_F(BrowsingTest, DeleteRemovesRowAndRecordingAndAnnounces) {
  manager = make();
  save_with_file("a.wav");
  save("gone.wav", "no file");
  reset_log();
  ASSERT_TRUE(commands::delete_history_entry(*manager, 1).value().is_null());
  EXPECT_FALSE(std::filesystem::exists(recordings() / "a.wav"));
  EXPECT_FALSE(manager->get_entry_by_id(1).value().has_value());
  EXPECT_EQ(emitter->events.back().second, (nlohmann::json{{"action", "deleted"}, {"id", 1}}));
  EXPECT_TRUE(logged("Deleted history entry with id: 1"));

  // A recording already gone, and an id that never existed, both succeed quietly and still announce.
  for (std::int64_t id : {2, 42}) {
    // Clears the capture on each pass, so a line logged for one id can't count for the other.
    reset_log();
    ASSERT_TRUE(manager->delete_history_entry(id).ok());
    EXPECT_EQ(emitter->events.back().second["id"], id);
    EXPECT_FALSE(logged("Failed to delete audio file"));
  }
  // Statistics rows stay.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM dictation_stats"), 2);
}

TEST_F(BrowsingTest, DeleteNeverRemovesFilesOutsideRecordings) {
  manager = make();
  write_wav(dir / "victim.wav", 1, 16000, 10);
  // Joined to the recordings folder, this name points at dir / "victim.wav". The delete must still
  // succeed and remove the row while refusing the file.
  exec_sql(db(),
           "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
           "VALUES ('../victim.wav', 1, 't', 'x')");
  ASSERT_TRUE(manager->delete_history_entry(1).ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "victim.wav"));
  EXPECT_TRUE(logged("unsafe file name \"../victim.wav\""));
  EXPECT_FALSE(manager->get_entry_by_id(1).value().has_value());
}

TEST_F(BrowsingTest, DeleteKeepsRecordingWhenRowDeletionFails) {
  manager = make();
  save_with_file("a.wav");
  // The trigger makes every row deletion fail with the message "no", which the command hands back
  // as its error.
  exec_sql(db(), "CREATE TRIGGER keep BEFORE DELETE ON transcription_history BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto r = commands::delete_history_entry(*manager, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no");
  EXPECT_TRUE(std::filesystem::exists(recordings() / "a.wav"));
  // The last event is still the one from the save, so the failed delete announced nothing.
  EXPECT_EQ(emitter->events.back().second["action"], "added");
}

TEST_F(BrowsingTest, ToggleFlipsSavedAndAnnouncesEachTime) {
  manager = make();
  save("a.wav", "x");
  for (bool expected : {true, false}) {
    ASSERT_TRUE(commands::toggle_history_entry_saved(*manager, 1).value().is_null());
    EXPECT_EQ(manager->get_entry_by_id(1).value()->saved, expected);
    EXPECT_EQ(emitter->events.back().second, (nlohmann::json{{"action", "toggled"}, {"id", 1}}));
    EXPECT_TRUE(logged(std::string("Toggled saved status for entry 1: ") + (expected ? "true" : "false")));
  }
  // One "added" from the save and two "toggled"; the failed toggle below must leave the count at
  // 3.
  EXPECT_EQ(emitter->events.size(), 3u);
  auto missing = commands::toggle_history_entry_saved(*manager, 9);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_EQ(emitter->events.size(), 3u);
}

TEST_F(BrowsingTest, AudioFilePathAcceptsPlainNamesOnly) {
  manager = make();
  auto r = commands::get_audio_file_path(*manager, "not-yet-written.wav");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (recordings() / "not-yet-written.wav").string());
  for (const char* bad : {"..\\secret.wav", "C:evil.wav", "a/b.wav", "..", ".", "", "../x.wav"}) {
    auto b = commands::get_audio_file_path(*manager, bad);
    ASSERT_FALSE(b.ok()) << bad;
    EXPECT_EQ(b.error(), "Invalid file path");
  }
  // The explicit length keeps the NUL inside the string; without it the name would end at "a" and
  // look plain.
  EXPECT_FALSE(commands::get_audio_file_path(*manager, std::string("a\0b", 3)).ok());
  EXPECT_FALSE(commands::get_audio_file_path(*manager, "bad\xff.wav").ok());
}

}  // namespace
}  // namespace velmar::history::test
