/*
 * Builds the program's log line formatter and, for command-line tools, a stderr logger that uses
 * it. log_to_stderr installs that logger as the default and then has refresh_targets pass its sink
 * on to existing targets.
 */
#include "base/log_line.h"

#include "base/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <string_view>

namespace base::log {
namespace {

// "%L" in spdlog is a single letter; the log wants the level in capitals, critical folded into ERROR.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = "INFO";
        break;
      case spdlog::level::warn:
        text = "WARN";
        break;
      default:
        text = "ERROR";
        break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  // spdlog clones a pattern formatter together with its custom flags, so each copy needs its own
  // instance.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  // The flag is added first because set_pattern compiles the pattern at once and looks up custom
  // flags while doing so.
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return formatter;
}

void log_to_stderr(spdlog::level::level_enum level) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(make_line_formatter());
  // The sink does the filtering, since the loggers themselves let everything from trace up
  // through.
  sink->set_level(level);
  auto logger = std::make_shared<spdlog::logger>("velmar_lib", sink);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  // Must precede refresh_targets, which reads the sinks from the default logger.
  spdlog::set_default_logger(logger);
  refresh_targets();
}

}  // namespace base::log
