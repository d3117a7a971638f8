#pragma once
// Logging set-up: the console filter from VELMAR_LOG, the file level FILE_LOG_LEVEL and the two filters
// handed to the shell's logging plug-in.
#include <spdlog/common.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

inline constexpr const char* kConsoleLogVariable = "VELMAR_LOG";

// Record level numbers: error 1, warn 2, info 3, debug 4, trace 5 (0 = off in filters).
std::uint8_t level_number(spdlog::level::level_enum level);

// FILE_LOG_LEVEL: records up to this number go to the file. Starts at 4 (debug).
extern std::atomic<std::uint8_t> FILE_LOG_LEVEL;

bool file_log_filter(spdlog::level::level_enum level);

// Comma-separated directives: "level", "target" (all levels) or "target=level"; the longest matching
// target prefix decides, then the bare level; a target no directive names gets nothing.
class ConsoleFilter {
 public:
  struct Directive {
    std::string target;  // empty for the bare level
    std::uint8_t level;
  };

  // Info and above for every target.
  ConsoleFilter();
  // The parsed directives, or the parser's error text.
  static std::optional<ConsoleFilter> parse(const std::string& spec, std::string* error);

  bool allows(const std::string& target, spdlog::level::level_enum level) const;

 private:
  std::vector<Directive> directives_;
};

// The console filter for the variable's value (absent when unset). When the value does not parse,
// `warning` receives the text to log once the logger runs.
ConsoleFilter console_filter_from(const std::optional<std::string>& value, std::string* warning);

}  // namespace velmar
