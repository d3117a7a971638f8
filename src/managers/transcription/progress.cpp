/*
 * Turns a known share of work or the time passed into percentages on one scale, the latter from a
 * thread that runs until stop sets the flag it shares with the owner.
 */
#include "managers/transcription/progress.h"

#include "base/thread_name.h"

#include <algorithm>
#include <cmath>

namespace velmar::transcription {
namespace {

constexpr float kBase = 30.0f;
constexpr float kSpan = 55.0f;
constexpr float kTickerCap = 0.92f;
constexpr float kWorkPerAudioSecond = 0.45f;
constexpr float kMinExpectedSeconds = 2.0f;
constexpr auto kTickerPeriod = std::chrono::milliseconds(300);

}  // namespace

std::uint8_t chunk_progress(std::size_t fed, std::size_t total) {
  // Nothing to do counts as done, and the division below needs a total above 0.
  if (total == 0) return 85;
  const float part = std::min(kSpan * static_cast<float>(fed) / static_cast<float>(total), kSpan);
  return static_cast<std::uint8_t>(std::min(kBase + std::floor(part), 85.0f));
}

std::uint8_t ticker_progress(std::uint64_t elapsed_ms, std::size_t samples) {
  // For 4 s of audio 1.8 s are expected and raised to 2 s, so after 1 s the estimate is 30 +
  // ⌊27.5⌋ = 57.
  const float expected = std::max(static_cast<float>(samples) / 16000.0f * kWorkPerAudioSecond, kMinExpectedSeconds);
  const float fraction = std::min(static_cast<float>(elapsed_ms) / 1000.0f / expected, kTickerCap);
  return static_cast<std::uint8_t>(kBase + std::floor(kSpan * fraction));
}

ProgressTicker::ProgressTicker(std::shared_ptr<Clock> clock, ProgressCallback callback, std::size_t samples) {
  thread_ = std::thread([clock = std::move(clock), callback = std::move(callback), samples, done = done_] {
    base::name_this_thread("progress-tick");
    const auto start = clock->steady_millis();
    while (!done->load()) {
      callback(ticker_progress(clock->steady_millis() - start, samples));
      clock->sleep_for(kTickerPeriod);
    }
  });
}

void ProgressTicker::stop() {
  done_->store(true);
  // The thread tests the flag only after its sleep, so the join can take about one period; a
  // second call finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

}  // namespace velmar::transcription
