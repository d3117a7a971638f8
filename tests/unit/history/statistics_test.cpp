/*
 * Checks the figures computed from the dictation_stats table: today's words, overall totals, daily
 * buckets and dictation speed. Most tests insert statistics rows directly and ask for a snapshot
 * over a window of days that ends today. The totals cover every row, while buckets and speed look
 * only at the window. Clock and time zone are fixed so that a window crosses a change to summer
 * time, where days counted as 24 hours and calendar days drift apart.
 */
#include "commands/history.h"
#include "history_fixture.h"

#include <limits>

namespace velmar::history::test {
namespace {

// New York time, with the switch to summer time on 9 March 2025 inside a 14-day window.
constexpr const char* kZone = "EST5EDT,M3.2.0,M11.1.0";
constexpr std::int64_t kNoonMarch20 = 1742486400;  // 2025-03-20 12:00 local
// This is elapsed time, not a calendar day: 12 of these before noon on 20 March is 11:00 on 8
// March, since the clocks changed in between. Starting from noon keeps the date right.
constexpr std::int64_t kDay = 86400;

class StatsTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    now = kNoonMarch20;
    manager = make();
  }
  // The NULL history_id ties the row to no entry, so the figures must come from this table alone.
  void add_row(std::int64_t ts, std::int64_t words, std::int64_t millis) {
    exec_sql(db(), "INSERT INTO dictation_stats (history_id, timestamp, word_count, duration_millis) VALUES (NULL, " +
                       std::to_string(ts) + ", " + std::to_string(words) + ", " + std::to_string(millis) + ")");
  }
  HistoryStatsSnapshot stats(std::uint32_t days) {
    auto r = manager->get_stats(days);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded and
    // an empty snapshot returned.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : HistoryStatsSnapshot{};
  }
  // As a member it takes effect before SetUp creates the manager and lasts through the whole test.
  ScopedTimeZone tz{kZone};
};

TEST_F(StatsTest, WindowLengthAndEmptyBuckets) {
  const struct {
    std::optional<std::uint32_t> days;
    std::size_t buckets;
    const char* first;
  } cases[] = {{std::nullopt, 14, "2025-03-07"},
               {0, 1, "2025-03-20"},
               {1, 1, "2025-03-20"},
               {90, 90, "2024-12-21"},
               {365, 90, "2024-12-21"}};
  for (const auto& c : cases) {
    // No value means 14 days, and other requests are held between 1 and 90. Today is included, so
    // 14 days reach back 13, to 7 March.
    auto r = commands::get_history_stats(*manager, c.days);
    ASSERT_TRUE(r.ok());
    const auto& j = r.value();
    EXPECT_EQ(j["words_today"], 0);
    EXPECT_EQ(j["dictation_speed_wpm"], 0);
    ASSERT_EQ(j["daily"].size(), c.buckets);
    EXPECT_EQ(j["daily"].front()["date"], c.first);
    EXPECT_EQ(j["daily"].back()["date"], "2025-03-20");
    // Consecutive dates across the change to summer time, none doubled or skipped.
    for (std::size_t i = 1; i < j["daily"].size(); ++i) {
      // Dates in this form sort as text in calendar order. For 14 buckets from the 7th to the
      // 20th, strict growth leaves no room for a gap.
      EXPECT_LT(j["daily"][i - 1]["date"].get<std::string>(), j["daily"][i]["date"].get<std::string>());
    }
  }
  const auto two_weeks = stats(14);
  EXPECT_EQ(two_weeks.daily[2].date, "2025-03-09");
  EXPECT_EQ(two_weeks.daily[3].date, "2025-03-10");
}

TEST_F(StatsTest, RowsCountByLocalDate) {
  add_row(kNoonMarch20, 10, 0);                    // today
  add_row(1742441400, 4, 0);                       // 2025-03-19 23:30 local, already the 20th in UTC
  add_row(kNoonMarch20 - 12 * kDay, 2, 0);         // 2025-03-08, before the clock change
  add_row(kNoonMarch20 - 200 * kDay, 100, 60000);  // outside every window
  const auto s = stats(14);
  EXPECT_EQ(s.words_today, 10);
  // 10 + 4 + 2 + 100: the row 200 days back is in the total but in none of the buckets.
  EXPECT_EQ(s.total_words, 116);
  EXPECT_EQ(s.total_dictations, 4);
  EXPECT_EQ(s.daily[13].words, 10);
  EXPECT_EQ(s.daily[12].date, "2025-03-19");
  EXPECT_EQ(s.daily[12].words, 4);
  EXPECT_EQ(s.daily[1].date, "2025-03-08");
  EXPECT_EQ(s.daily[1].dictations, 1);
  EXPECT_EQ(s.dictation_speed_wpm, 0);  // the only timed row lies outside the window

  const auto one_day = stats(1);
  EXPECT_EQ(one_day.total_words, 116);
  EXPECT_EQ(one_day.daily.size(), 1u);
  EXPECT_EQ(one_day.daily[0].words, 10);
}

// Rows count towards speed only if they have both words and a positive duration. 120 and 30 words
// in 90 s give 100; the 5 s without words are left out, otherwise 10 words in 65 s would give 9.
// Results are rounded: 8.57 becomes 9 and 7.5 becomes 8.
TEST_F(StatsTest, SpeedIsTotalWordsOverTotalTime) {
  const struct {
    std::vector<std::array<std::int64_t, 2>> rows;  // words, millis
    std::int64_t wpm;
  } cases[] = {
      {{{120, 60000}, {30, 30000}}, 100},
      {{{5, -1}}, 0},
      {{{0, 5000}, {10, 60000}}, 10},
      {{{7, 4000}}, 105},
      {{{1, 7000}}, 9},
      {{{1, 8000}}, 8},
      {{{3, 0}}, 0},
  };
  for (const auto& c : cases) {
    exec_sql(db(), "DELETE FROM dictation_stats");
    for (const auto& [words, millis] : c.rows) add_row(kNoonMarch20 - 3600, words, millis);
    const auto s = stats(14);
    EXPECT_EQ(s.dictation_speed_wpm, c.wpm) << c.rows.size() << " rows, first " << c.rows[0][0];
    EXPECT_EQ(s.total_dictations, static_cast<std::int64_t>(c.rows.size()));
  }
}

TEST_F(StatsTest, DeletedEntriesStillCount) {
  save("a.wav", "one two three", 1000);
  save("b.wav", "four", 1000);
  ASSERT_TRUE(manager->delete_history_entry(1).ok());
  // Limit 0 removes the remaining entry too, so the figures below come from statistics rows whose
  // entries are all gone.
  settings = {0, RecordingRetentionPeriod::PreserveLimit};
  ASSERT_TRUE(manager->cleanup_old_entries().ok());
  const auto s = stats(1);
  EXPECT_EQ(s.words_today, 4);
  EXPECT_EQ(s.total_dictations, 2);
  EXPECT_EQ(s.dictation_speed_wpm, 120);  // 4 words in 2 s
}

// A damaged or hand-edited table may hold counts no dictation could reach; the sums stop at the ends.
TEST_F(StatsTest, HugeStoredCountsSaturateInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  add_row(kNoonMarch20, kMax, kMax);
  add_row(kNoonMarch20 - 60, kMax, kMax);
  add_row(kNoonMarch20 - 200 * kDay, 5, 0);  // outside the window: only the totals see it
  auto s = stats(1);
  EXPECT_EQ(s.total_words, kMax);
  EXPECT_EQ(s.words_today, kMax);
  EXPECT_EQ(s.daily.back().words, kMax);
  EXPECT_EQ(s.total_dictations, 3);
  // Multiplying such a word count by 60,000 does not fit in 64 bits, so the expected value also
  // shows that the calculation does not wrap.
  EXPECT_EQ(s.dictation_speed_wpm, 60'000);  // twice the words in twice the time

  exec_sql(db(), "DELETE FROM dictation_stats");
  add_row(kNoonMarch20, kMin, 0);
  // One below the minimum, to check that the sum stops at the lower end as well.
  add_row(kNoonMarch20, -1, 0);
  s = stats(1);
  EXPECT_EQ(s.total_words, kMin);
  EXPECT_EQ(s.words_today, kMin);
}

TEST_F(StatsTest, TimeWithoutLocalDateCountsAsToday) {
  // No calendar date exists for this timestamp, so the row goes into the last bucket instead of
  // being dropped or failing the call.
  add_row(INT64_MAX, 6, 0);
  const auto s = stats(3);
  EXPECT_EQ(s.words_today, 6);
  EXPECT_EQ(s.daily.back().dictations, 1);
}

}  // namespace
}  // namespace velmar::history::test
