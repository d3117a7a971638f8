// Word statistics over every dictation ever saved, bucketed by local date.
#include "managers/history/history_manager.h"
#include "managers/history/local_time.h"
#include "managers/history/rounding.h"
#include "managers/history/saturating.h"

#include <algorithm>

namespace velmar::history {
namespace {

using base::err;
constexpr std::uint32_t kMaxDays = 90;
// Beyond this many seconds from the epoch the C library may have no local date; check those rows.
constexpr std::int64_t kSafeLocalRange = 1'000'000'000'000'000;

}  // namespace

Result<HistoryStatsSnapshot> HistoryManager::get_stats(std::uint32_t days) const {
  auto db = open_connection();
  if (!db) return err(db.error());
  auto stmt = db.value().prepare("SELECT timestamp, word_count, duration_millis FROM dictation_stats");
  if (!stmt) return err(stmt.error());
  auto& s = stmt.value();

  const auto now = options_.clock();
  const auto today = to_local(now);
  if (!today) return err("The current time has no local date");
  const int n = static_cast<int>(days == 0 ? 1 : std::min(days, kMaxDays));

  // bounds[k] is the first instant of window day k; bounds[n] the start of tomorrow. Local dates only
  // grow with time, so a row's day is found by its place among these instants, one localtime per day
  // instead of one per row.
  std::vector<std::int64_t> bounds(static_cast<std::size_t>(n) + 1);
  HistoryStatsSnapshot out;
  for (int k = 0; k <= n; ++k) {
    bounds[static_cast<std::size_t>(k)] = local_day_start(*today, k - (n - 1));
    if (k < n) {
      const auto date = to_local(bounds[static_cast<std::size_t>(k)]);
      out.daily.push_back(HistoryDayStat{date ? format_date(*date) : std::string(), 0, 0});
    }
  }

  auto ts_col = s.column_index("timestamp");
  auto words_col = s.column_index("word_count");
  auto millis_col = s.column_index("duration_millis");
  for (const auto* col : {&ts_col, &words_col, &millis_col}) {
    if (!*col) return err(col->error());
  }
  std::int64_t speed_words = 0;
  std::int64_t speed_millis = 0;
  for (;;) {
    auto row = s.step();
    if (!row) return err(row.error());
    if (!row.value()) break;
    auto ts = s.int64_at(ts_col.value());
    if (!ts) return err(ts.error());
    auto words = s.int64_at(words_col.value());
    if (!words) return err(words.error());
    auto millis = s.int64_at(millis_col.value());
    if (!millis) return err(millis.error());

    std::int64_t t = ts.value();
    // A time with no local date counts as today.
    if ((t > kSafeLocalRange || t < -kSafeLocalRange) && !to_local(t)) t = now;
    out.total_dictations += 1;
    out.total_words = saturating_add(out.total_words, words.value());
    if (t < bounds.front() || t >= bounds.back()) continue;
    const auto day = static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), t) - bounds.begin()) - 1;
    if (day + 1 == static_cast<std::size_t>(n)) out.words_today = saturating_add(out.words_today, words.value());
    out.daily[day].words = saturating_add(out.daily[day].words, words.value());
    out.daily[day].dictations += 1;
    if (words.value() >= 1 && millis.value() >= 1) {
      speed_words = saturating_add(speed_words, words.value());
      speed_millis = saturating_add(speed_millis, millis.value());
    }
  }
  out.dictation_speed_wpm =
      speed_millis <= 0
          ? 0
          : round_to_int64(static_cast<double>(speed_words) * 60'000.0 / static_cast<double>(speed_millis));
  return out;
}

}  // namespace velmar::history
