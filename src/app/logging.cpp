/*
 * Decides which log records reach the file and which reach the console. Both decisions turn the
 * spdlog level into a number that grows with verbosity and let a record through when its number is
 * at or below a limit. The file has one process-wide atomic limit; the console has a list of
 * limits chosen by the record's target, built from a text. Text that does not parse yields the
 * info default plus a message for the caller.
 */
#include "app/logging.h"

#include "base/ascii_text.h"

#include <algorithm>
#include <cctype>

namespace velmar {

std::atomic<std::uint8_t> FILE_LOG_LEVEL{4};

std::uint8_t level_number(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return 5;
    case spdlog::level::debug:
      return 4;
    case spdlog::level::info:
      return 3;
    case spdlog::level::warn:
      return 2;
    case spdlog::level::off:
      return 0;
    default:
      // Both err and critical end here, so a critical record passes wherever an error does.
      return 1;
  }
}

bool file_log_filter(spdlog::level::level_enum level) {
  // A stored number above 5 acts as 5. Relaxed order is enough because no other data is published
  // along with the number. At 4, debug (4) passes and trace (5) does not.
  auto limit = std::min<std::uint8_t>(FILE_LOG_LEVEL.load(std::memory_order_relaxed), 5);
  return level_number(level) <= limit;
}

namespace {

std::optional<std::uint8_t> parse_level(std::string_view raw) {
  const std::string text = base::ascii::lower(raw);
  static const std::pair<const char*, std::uint8_t> names[] = {{"off", 0},  {"error", 1}, {"warn", 2},
                                                               {"info", 3}, {"debug", 4}, {"trace", 5}};
  for (auto& [name, number] : names)
    if (text == name) return number;
  return std::nullopt;
}

bool valid_target(const std::string& t) {
  // The character is taken as unsigned because std::isalnum is undefined for negative values,
  // which bytes above 127 could give.
  return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

ConsoleFilter::ConsoleFilter() : directives_{{"", 3}} {}

std::optional<ConsoleFilter> ConsoleFilter::parse(const std::string& spec, std::string* error) {
  ConsoleFilter filter;
  // Drops the constructor's info entry; otherwise "app=debug" would also let info records of other
  // targets through.
  filter.directives_.clear();
  size_t start = 0;
  while (start <= spec.size()) {
    auto comma = spec.find(',', start);
    const std::string part(base::ascii::trim(
        std::string_view(spec).substr(start, comma == std::string::npos ? spec.npos : comma - start)));
    // One past the end stops the loop. After a trailing comma, start equals the size, so one more
    // empty part is read and skipped.
    start = comma == std::string::npos ? spec.size() + 1 : comma + 1;
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string::npos) {
      // Level names are tried before targets: "debug" is a bare level, so a target of that name
      // has to be written "debug=trace".
      if (auto level = parse_level(part)) {
        filter.directives_.push_back({"", *level});
      } else if (valid_target(part)) {
        filter.directives_.push_back({part, 5});
      } else {
        if (error) *error = "invalid directive '" + part + "'";
        return std::nullopt;
      }
      continue;
    }
    const std::string target(base::ascii::trim(std::string_view(part).substr(0, eq)));
    const std::string level_text(base::ascii::trim(std::string_view(part).substr(eq + 1)));
    if (!valid_target(target)) {
      if (error) *error = "invalid target in directive '" + part + "'";
      return std::nullopt;
    }
    auto level = parse_level(level_text);
    if (!level) {
      if (error) *error = "invalid level '" + level_text + "' in directive '" + part + "'";
      return std::nullopt;
    }
    filter.directives_.push_back({target, *level});
  }
  if (filter.directives_.empty()) {
    if (error) *error = "no directives";
    return std::nullopt;
  }
  return filter;
}

bool ConsoleFilter::allows(const std::string& target, spdlog::level::level_enum level) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    bool matches = d.target.empty() || target.starts_with(d.target);
    // With >=, the later of two equally long matches wins: "info,warn" leaves the bare level at
    // warn. The match is by plain characters, so "app" also covers "apple".
    if (matches && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  return best && level_number(level) <= best->level;
}

ConsoleFilter console_filter_from(const std::optional<std::string>& value, std::string* warning) {
  if (!value || base::ascii::trim(*value).empty()) return ConsoleFilter();
  std::string error;
  if (auto parsed = ConsoleFilter::parse(std::string(base::ascii::trim(*value)), &error)) return *parsed;
  if (warning)
    *warning = "Invalid " + std::string(kConsoleLogVariable) + " value '" + *value + "': " + error +
               "; console logging falls back to info level";
  return ConsoleFilter();
}

}  // namespace velmar
