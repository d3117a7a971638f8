#pragma once
// Several sounds on one output at once: each added sound is a source of its own with a linear volume
// factor; the output pulls the sum, saturated to [-1, 1] so that overlapping or amplified sounds clip
// instead of wrapping around. A caller waits on its source until it has been handed to the output.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/result.h"

namespace velmar::audio_toolkit {

class SoundMixer;

// One playing sound. Finished once its last sample has been mixed, or when the mixer closed first.
class SoundSource {
 public:
  // Waits until the source has finished, at most `limit`; false on time-out.
  bool wait(std::chrono::milliseconds limit);
  // True when the mixer closed before the whole sound was mixed.
  bool cut_off() const;

 private:
  friend class SoundMixer;
  std::vector<float> samples_;  // interleaved at the mixer's channel count
  float volume_ = 1.0f;
  std::size_t position_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool cut_off_ = false;
  void finish(bool cut_off);
};

class SoundMixer {
 public:
  SoundMixer(std::uint16_t channels, std::uint32_t sample_rate);

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

  // Adds `samples` (interleaved, this mixer's channels and rate) multiplied by `volume`. Fails once the
  // mixer is closed.
  base::Result<std::shared_ptr<SoundSource>> add(std::vector<float> samples, float volume);

  // Fills `out` with the next interleaved samples of the mix (silence where nothing plays).
  void mix(std::span<float> out);

  // The output is gone: every source still playing is finished as cut off and later adds fail.
  void close();
  bool closed() const;

 private:
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SoundSource>> sources_;
  bool closed_ = false;
};

}  // namespace velmar::audio_toolkit
