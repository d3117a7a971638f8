/*
 * Implements Clock over the standard system and steady clocks and hands it out only as a shared
 * Clock, since the class is private to this file.
 */
#include "managers/transcription/clock.h"

#include <thread>

namespace velmar::transcription {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t unix_millis() const override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A system time set before 1970 counts negative and would wrap to a huge unsigned value, so it
    // reads as 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  std::uint64_t steady_millis() const override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace velmar::transcription
