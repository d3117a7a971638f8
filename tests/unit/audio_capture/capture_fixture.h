#pragma once
// Shared pieces of the capture tests: sample blocks as a device delivers them, detectors with a script,
// and waiting for a condition that another thread makes true.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_toolkit/voice_activity_detector.h"

namespace velmar::test {

template <typename T>
std::vector<std::byte> block_of(const std::vector<T>& samples) {
  std::vector<std::byte> out(samples.size() * sizeof(T));
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// A ramp that is easy to find again: sample i is (start + i) / 100000.
inline std::vector<float> ramp(size_t count, size_t start = 1) {
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(start + i) / 100000.0f;
  return out;
}

// Polls `ready` until it holds; false after `limit` (the test then fails instead of hanging).
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Keeps every frame; can be made to fail, or to hold the worker inside push_frame until released.
class ScriptedDetector final : public audio_toolkit::VoiceActivityDetector {
 public:
  struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    bool fail = false;
    bool hold = false;
    bool holding = false;
    size_t frames = 0;
    size_t keep_limit = SIZE_MAX;  // samples kept in total, the rest is noise
    size_t kept = 0;
    size_t resets = 0;
    std::chrono::milliseconds delay{0};  // time each frame takes (a slow, loaded machine)
  };
  explicit ScriptedDetector(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  base::Result<audio_toolkit::VadFrame> push_frame(std::span<const float> frame) override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard guard(script_->mutex);
      delay = script_->delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::unique_lock lock(script_->mutex);
    ++script_->frames;
    script_->holding = script_->hold;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return !script_->hold; });
    script_->holding = false;
    if (script_->fail) return base::err("detector failed");
    size_t room = script_->keep_limit - script_->kept;
    size_t take = std::min(room, frame.size());
    script_->kept += take;
    script_->changed.notify_all();
    if (take == 0) return audio_toolkit::VadFrame::noise();
    return audio_toolkit::VadFrame::speech(frame.first(take));
  }
  base::Result<bool> is_voice(std::span<const float>) override { return true; }
  void reset() override {
    std::lock_guard guard(script_->mutex);
    ++script_->resets;
    script_->kept = 0;
  }

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace velmar::test
