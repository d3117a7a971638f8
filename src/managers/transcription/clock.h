#pragma once
// The time the transcription manager reads: wall-clock milliseconds for the idle time, a steady clock and
// sleeps for the progress ticker. Tests pass a clock they move by hand.
#include <chrono>
#include <cstdint>
#include <memory>

namespace velmar::transcription {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::uint64_t unix_millis() const = 0;
  // Milliseconds of a monotonic clock, for elapsed times.
  virtual std::uint64_t steady_millis() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

std::shared_ptr<Clock> system_clock();

}  // namespace velmar::transcription
