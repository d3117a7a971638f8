/*
 * Converts Unix seconds to local calendar fields and formats them as titles and dates. The
 * `std::tm` from `to_local` can be passed on to `format_date` and `local_day_start`, while
 * `format_title` converts for itself and has a fallback text.
 */
#include "managers/history/local_time.h"

#include <spdlog/fmt/fmt.h>

namespace velmar::history {

std::optional<std::tm> to_local(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // Null means the year does not fit in `tm_year`.
  if (!localtime_r(&t, &local)) return std::nullopt;
  return local;
}

std::string format_title(std::int64_t unix_seconds) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const auto local = to_local(unix_seconds);
  if (!local) return fmt::format("Recording {}", unix_seconds);
  // Hours 0 and 12 both show as 12: 00:05 gives 12:05AM, 13:05 gives 1:05PM.
  const int hour12 = local->tm_hour % 12 == 0 ? 12 : local->tm_hour % 12;
  return fmt::format("{} {:>2}, {} - {:>2}:{:02}{}", kMonths[local->tm_mon], local->tm_mday, local->tm_year + 1900LL,
                     hour12, local->tm_min, local->tm_hour < 12 ? "AM" : "PM");
}

std::string format_date(const std::tm& local) {
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday);
}

std::int64_t local_day_start(const std::tm& local, int days_offset) {
  std::tm day{};
  day.tm_year = local.tm_year;
  day.tm_mon = local.tm_mon;
  day.tm_mday = local.tm_mday + days_offset;  // mktime normalises across months and years
  // -1 makes mktime work out whether summer time holds on the target date, which may differ from
  // `local`.
  day.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&day));
}

}  // namespace velmar::history
