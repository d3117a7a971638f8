/*
 * Sums the active sources into the output's buffer and tells waiting callers when their sound is
 * done. The mixer's mutex guards the source list and playback positions, while each source's own
 * mutex guards its finished and cut-off flags. Where both are held, the mixer's is taken first.
 */
#include "audio_toolkit/sound_mixer.h"

#include <algorithm>

namespace velmar::audio_toolkit {

bool SoundSource::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and a source that finished before the wait began.
  return done_.wait_for(lock, limit, [&] { return finished_; });
}

bool SoundSource::cut_off() const {
  std::lock_guard guard(mutex_);
  return cut_off_;
}

void SoundSource::finish(bool cut_off) {
  {
    // Both flags change under one lock, so a caller whose wait succeeded then reads the matching
    // cut_off.
    std::lock_guard guard(mutex_);
    finished_ = true;
    cut_off_ = cut_off;
  }
  done_.notify_all();
}

SoundMixer::SoundMixer(std::uint16_t channels, std::uint32_t sample_rate)
    : channels_(std::max<std::uint16_t>(channels, 1)), sample_rate_(sample_rate) {}

base::Result<std::shared_ptr<SoundSource>> SoundMixer::add(std::vector<float> samples, float volume) {
  auto source = std::make_shared<SoundSource>();
  source->samples_ = std::move(samples);
  source->volume_ = volume;
  std::lock_guard guard(mutex_);
  if (closed_) return base::err("audio feedback output is not available");
  // Nothing to mix, so it finishes at once and a waiter need not depend on a later mix call.
  if (source->samples_.empty()) {
    source->finish(false);
    return source;
  }
  sources_.push_back(source);
  return source;
}

void SoundMixer::mix(std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  std::vector<std::shared_ptr<SoundSource>> ended;
  {
    std::lock_guard guard(mutex_);
    for (auto& source : sources_) {
      // With 1000 samples, position 900 and room for 256, only 100 are added; the rest stays
      // silent.
      std::size_t n = std::min(out.size(), source->samples_.size() - source->position_);
      const float* from = source->samples_.data() + source->position_;
      for (std::size_t i = 0; i < n; ++i) out[i] += from[i] * source->volume_;
      source->position_ += n;
      // Holds a reference past the removal below, so finish can run after the mixer's lock is
      // released.
      if (source->position_ >= source->samples_.size()) ended.push_back(source);
    }
    std::erase_if(sources_, [](const auto& s) { return s->position_ >= s->samples_.size(); });
  }
  // Clamped after all sources are summed: 0.75 + 0.75 gives 1, while a third source at -0.75 would
  // bring it back to 0.75.
  for (auto& sample : out) sample = std::clamp(sample, -1.0f, 1.0f);
  for (auto& source : ended) source->finish(false);
}

void SoundMixer::close() {
  std::vector<std::shared_ptr<SoundSource>> pending;
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
    // Taking the list under the lock means a source is finished either here or by mix. A second
    // close finds it empty.
    pending.swap(sources_);
  }
  for (auto& source : pending) source->finish(true);
}

bool SoundMixer::closed() const {
  std::lock_guard guard(mutex_);
  return closed_;
}

}  // namespace velmar::audio_toolkit
