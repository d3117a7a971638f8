#pragma once
// The one log line format of the whole program: the application's console and file, and the tools' stderr.
// Every line reads "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", time in UTC, the level in capitals
// (critical folded into ERROR).
#include <spdlog/common.h>
#include <spdlog/formatter.h>

#include <memory>

namespace base::log {

std::unique_ptr<spdlog::formatter> make_line_formatter();

// For command-line programs: records of `level` and above go to stderr in the line format, so that stdout
// carries the program's output alone. Replaces the default logger's sinks and re-points every target.
void log_to_stderr(spdlog::level::level_enum level);

}  // namespace base::log
