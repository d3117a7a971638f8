#pragma once
// Progress of one transcription in percent: 30 when the engine starts, 85 when it is done. Whisper reports
// its own share of the audio and long GigaAM audio reports after each block; for a single GigaAM call a
// ticker thread estimates the engine's part from the audio's length.
#include "managers/transcription/clock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace velmar::transcription {

// Called from the transcribing thread and from the ticker thread, so it must bear concurrent calls.
using ProgressCallback = std::function<void(std::uint8_t)>;

// 30 + ⌊55 × fed / total⌋, at most 85.
std::uint8_t chunk_progress(std::size_t fed, std::size_t total);

// The ticker's estimate after `elapsed_ms` of work on `samples` of 16 kHz audio: 0.45 s of work per second of
// audio (at least 2 s) maps onto 30..85, capped at 30 + ⌊55 × 0.92⌋ = 80.
std::uint8_t ticker_progress(std::uint64_t elapsed_ms, std::size_t samples);

// Reports at once and then every 300 ms until stopped; stopping joins the thread.
class ProgressTicker {
 public:
  ProgressTicker(std::shared_ptr<Clock> clock, ProgressCallback callback, std::size_t samples);
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;
  ~ProgressTicker() { stop(); }

  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace velmar::transcription
