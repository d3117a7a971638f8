#pragma once
// Local calendar time through the C library (the process's TZ), as the history's titles and daily
// statistics need it.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace velmar::history {

std::optional<std::tm> to_local(std::int64_t unix_seconds);

// "%B %e, %Y - %l:%M%p" with English month names whatever the locale, e.g. "March  1, 2025 -  9:05AM";
// "Recording {seconds}" when the instant has no local date.
std::string format_title(std::int64_t unix_seconds);

// "%Y-%m-%d" of a local calendar date.
std::string format_date(const std::tm& local);

// The first instant of the local date `days_offset` days after the date of `local`.
std::int64_t local_day_start(const std::tm& local, int days_offset);

}  // namespace velmar::history
