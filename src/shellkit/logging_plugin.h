#pragma once
// The shell's logging plug-in: installs the process logger with exactly two targets, the console and a
// size-capped log file, each behind its own filter. Both targets write the one line format of base/log_line.h.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace shellkit::logging {

// Decides whether a record of `level` from `target` passes a target's filter.
using RecordFilter = std::function<bool(const std::string& target, spdlog::level::level_enum level)>;

struct LoggingConfig {
  RecordFilter console_filter;
  RecordFilter file_filter;
  std::filesystem::path log_dir;  // the user's alone: created 0700 when missing, else tightened; never a link
  std::string file_name = "velmar.log";
  std::uintmax_t max_file_bytes = 500'000;
};

// A file sink that keeps one file of at most `max_bytes`: a file already that full when opened is started
// anew, and a write that would take a non-empty file past the limit deletes it and starts a new one. The
// file is made the user's alone (0600); a link or another user's file is refused (spdlog::spdlog_ex).
std::shared_ptr<spdlog::sinks::sink> make_capped_file_sink(const std::filesystem::path& file, std::uintmax_t max_bytes);

// Wraps `inner` so that only records passing `filter` reach it.
std::shared_ptr<spdlog::sinks::sink> make_filtered_sink(std::shared_ptr<spdlog::sinks::sink> inner,
                                                        RecordFilter filter);

// Replaces the default logger's sinks with the two targets. When the log file cannot be opened the console
// target still works and the returned text says why (empty on success).
std::string install(const LoggingConfig& config);

}  // namespace shellkit::logging
