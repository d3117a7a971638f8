/*
 * Checks the plain building blocks of the history code: the JSON made from its records, the
 * reading of database rows, word counting, UTF-8 repair, title formatting and file name checks.
 * The JSON is compared as dumped text, because key order is part of what is tested and a
 * comparison of parsed objects would not see it. Most tests walk a table of cases and call free
 * functions directly. The two built on the fixture go through a manager and its database, and one
 * of them reads the notice texts that the emitter recorded.
 */
#include "history_fixture.h"
#include "managers/history/local_time.h"
#include "managers/history/recording_files.h"
#include "managers/history/text.h"

namespace velmar::history::test {
namespace {

// The values follow the field order of HistoryEntry, so a field added or moved there has to be
// matched here. Both optional texts are empty, which is what yields the two nulls in the expected
// JSON.
HistoryEntry sample_entry() {
  return HistoryEntry{7, "rec.wav", 1700000000, false, "title", "text", std::nullopt, std::nullopt, true};
}

TEST(HistoryRecords, EntryJsonHasNineKeysInOrderWithNulls) {
  const auto j = to_json(sample_entry());
  EXPECT_EQ(j.dump(), R"({"id":7,"file_name":"rec.wav","timestamp":1700000000,"saved":false,"title":"title",)"
                      R"("transcription_text":"text","post_processed_text":null,"post_process_prompt":null,)"
                      R"("post_process_requested":true})");
  auto rewritten = sample_entry();
  rewritten.post_processed_text = "better";
  rewritten.post_process_prompt = "fix it";
  EXPECT_EQ(to_json(rewritten)["post_processed_text"], "better");
  EXPECT_EQ(to_json(rewritten)["post_process_prompt"], "fix it");
}

TEST(HistoryRecords, PageJsonListsEntriesThenHasMore) {
  EXPECT_EQ(to_json(PaginatedHistory{}).dump(), R"({"entries":[],"has_more":false})");
  const auto j = to_json(PaginatedHistory{{sample_entry()}, true});
  EXPECT_EQ(j.begin().key(), "entries");
  EXPECT_EQ(j["entries"][0]["id"], 7);
  EXPECT_EQ(j["has_more"], true);
}

TEST(HistoryRecords, UpdatePayloadIsTaggedByAction) {
  const struct {
    HistoryUpdatePayload payload;
    const char* action;
    const char* key;
  } cases[] = {
      {HistoryAdded{sample_entry()}, "added", "entry"},
      {HistoryUpdated{sample_entry()}, "updated", "entry"},
      {HistoryDeleted{7}, "deleted", "id"},
      {HistoryToggled{7}, "toggled", "id"},
  };
  for (const auto& c : cases) {
    const auto j = to_json(c.payload);
    // The tag comes first and has exactly one companion: the whole entry for added and updated,
    // the bare id for deleted and toggled.
    ASSERT_EQ(j.size(), 2u) << c.action;
    EXPECT_EQ(j.begin().key(), "action");
    EXPECT_EQ(j["action"], c.action);
    if (std::string(c.key) == "entry") {
      EXPECT_EQ(j["entry"], to_json(sample_entry()));
    } else {
      EXPECT_EQ(j["id"], 7);
    }
  }
}

TEST(HistoryRecords, StatsJsonKeysInOrder) {
  HistoryStatsSnapshot s{1, 2, 3, 4, {{"2025-03-01", 5, 6}}};
  EXPECT_EQ(to_json(s).dump(), R"({"words_today":1,"total_words":2,"total_dictations":3,"dictation_speed_wpm":4,)"
                               R"("daily":[{"date":"2025-03-01","words":5,"dictations":6}]})");
}

// Rows are read by column name with strict types.
TEST_F(HistoryTest, RowReadingFollowsColumnTypeRules) {
  manager = make();
  const struct {
    const char* insert_values;
    bool ok;
    bool saved;
  } cases[] = {
      {"'a.wav', 1, 2, 't', 'x', NULL, NULL, 0", true, true},
      {"'a.wav', 1, 0, 't', 'x', 'p', 'q', 1", true, false},
      {"'a.wav', 1, NULL, 't', 'x', NULL, NULL, 0", false, false},
      {"'a.wav', 'soon', 0, 't', 'x', NULL, NULL, 0", false, false},
      {"'a.wav', 1, 0, 't', CAST(x'ff' AS TEXT), NULL, NULL, 0", true, false},  // read with U+FFFD
      {"'a.wav', 1, 0, 't', 'x', 7, NULL, 0", false, false},
  };
  for (const auto& c : cases) {
    // Drops the NOT NULL checks so broken rows can exist, as in a damaged file.
    exec_sql(db(),
             "DROP TABLE transcription_history; CREATE TABLE transcription_history (id INTEGER PRIMARY KEY, "
             "file_name, timestamp, saved, title, transcription_text, post_processed_text, "
             "post_process_prompt, post_process_requested); INSERT INTO transcription_history (file_name, "
             "timestamp, saved, title, transcription_text, post_processed_text, post_process_prompt, "
             "post_process_requested) VALUES (" +
                 std::string(c.insert_values) + ");");
    auto entry = manager->get_entry_by_id(1);
    ASSERT_EQ(entry.ok(), c.ok) << c.insert_values;
    if (c.ok) {
      EXPECT_EQ(entry.value()->saved, c.saved) << c.insert_values;
    }
    // The list read has to agree with the single read: one unreadable row fails the whole page
    // instead of being left out of it.
    auto page = manager->get_history_entries(std::nullopt, 10);
    EXPECT_EQ(page.ok(), c.ok) << c.insert_values;
  }
}

// The notice reaches the bus with every key where the record writes it, the entry's included.
TEST_F(HistoryTest, NoticesKeepTheRecordKeyOrder) {
  manager = make();
  const auto added = save("a.wav", "one");
  const auto updated = manager->update_transcription(1, "two", std::string("Two."), std::nullopt);
  ASSERT_TRUE(updated.ok());
  ASSERT_TRUE(manager->toggle_saved_status(1).ok());
  ASSERT_TRUE(manager->delete_history_entry(1).ok());
  const std::vector<std::string> expected = {
      to_json(HistoryUpdatePayload{HistoryAdded{added}}).dump(),
      to_json(HistoryUpdatePayload{HistoryUpdated{updated.value()}}).dump(),
      R"({"action":"toggled","id":1})",
      R"({"action":"deleted","id":1})",
  };
  EXPECT_EQ(emitter->texts, expected);
  // The expected texts above come from to_json itself, so this literal prefix fixes the order
  // independently of it. Its 50 characters end inside the file name.
  EXPECT_EQ(emitter->texts[0].substr(0, 50), R"({"action":"added","entry":{"id":1,"file_name":"a.w)");
}

TEST(HistoryText, CountWordsSplitsOnUnicodeWhiteSpace) {
  const struct {
    const char* text;
    std::size_t words;
  } cases[] = {
      {"", 0},
      {" \t\n ", 0},
      {"   two    words   ", 2},
      {"two\u00A0words", 2},
      {"a\u3000b\u2028c\u0085d", 4},
      {"\u65e5\u672c\u8a9e\u306e\u6587", 1},
      {"zero\u200Bwidth", 1},  // U+200B is not white space
      {"\xC2 ", 1},            // a stray byte is a word, and the space after it is not part of it
      {"\xC0\xA0"
       "a",
       1},  // an overlong space counts as white space
  };
  // The last case decodes as 0xC0 0xA0 to U+0020, so counting accepts an overlong form that
  // to_valid_utf8 would replace. Its literal is split because "\xA0a" would be read as a single
  // hex escape.
  for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

TEST(HistoryText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},  // two- and four-byte forms stay
      {"\xff", "\uFFFD"},
      {"a\xc0\xaf"
       "b",
       "a\uFFFD\uFFFD"
       "b"},                                             // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"x\xe2\x82", "x\uFFFD\uFFFD"},                    // cut short at the end
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    // Each byte that belongs to no valid sequence gets its own U+FFFD, so the four bytes beyond
    // U+10FFFF give four marks, not one. Valid input has to come back unchanged, which is why
    // validity can be checked as input equal to output.
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in))) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(HistoryText, TitleUsesEnglishMonthsAndPaddedFields) {
  // Titles show local time, so the zone is fixed first. Day and hour are padded with a space to
  // two places: 9:05 plus 3 h 55 min gives " 1:00PM". INT64_MAX has no calendar date, so the title
  // falls back to the raw number.
  ScopedTimeZone tz("UTC0");
  EXPECT_EQ(format_title(1740819900), "March  1, 2025 -  9:05AM");
  EXPECT_EQ(format_title(1740819900 + 3 * 3600 + 55 * 60), "March  1, 2025 -  1:00PM");
  EXPECT_EQ(format_title(1740787200), "March  1, 2025 - 12:00AM");
  EXPECT_EQ(format_title(1735689599), "December 31, 2024 - 11:59PM");
  EXPECT_EQ(format_title(INT64_MAX), "Recording 9223372036854775807");
}

TEST(HistoryFiles, PlainNamesOnly) {
  for (const char* bad : {"", ".", "..", "../x.wav", "a/b.wav", "/etc/passwd", "x..wav"}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
  // The explicit length of 7 keeps the bytes after the NUL; built from a plain C string, the view
  // would end after "a" and the case would test nothing.
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0b.wav", 7)));
  for (const char* good : {"velmar-1700000000.wav", "a b.wav", ".hidden.wav"}) {
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  }
}

}  // namespace
}  // namespace velmar::history::test
