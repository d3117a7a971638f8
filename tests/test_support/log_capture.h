/*
 * The constructor adds a string-stream sink to the target's logger and the destructor takes it off
 * again, so text() returns just what was logged in between.
 */
#pragma once
// Collects "level message" lines written to one log target while it lives.
#include "base/log.h"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace test_support {

class LogCapture {
 public:
  explicit LogCapture(const std::string& target) : logger_(base::log::get(target)) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  // Matches by pointer, so the logger's other sinks stay in place.
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Flushes first so that the stream holds everything logged so far.
  std::string text() {
    logger_->flush();
    return stream_.str();
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace test_support
