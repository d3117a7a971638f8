#include "speech/chunking/debounced_vad.h"

namespace sonolith {

DebouncedVad::DebouncedVad(std::unique_ptr<ChunkingVad> inner, size_t onset_frames, size_t hangover_frames,
                           size_t prefill_frames)
    : inner_(std::move(inner)),
      onset_frames_(onset_frames),
      hangover_frames_(hangover_frames),
      prefill_frames_(prefill_frames) {}

Result<bool> DebouncedVad::push_frame(std::span<const float> frame) {
  if (prefill_frames_ > 0) {
    ring_.emplace_back(frame.begin(), frame.end());
    while (ring_.size() > prefill_frames_ + 1) ring_.pop_front();
  }
  auto speech = inner_->push_frame(frame);
  if (!speech) return speech;

  if (in_speech_) {
    if (speech.value()) {
      hangover_left_ = hangover_frames_;
      return true;
    }
    if (hangover_left_ == 0) {
      in_speech_ = false;
      return false;
    }
    --hangover_left_;
    return true;
  }
  if (!speech.value()) {
    onset_count_ = 0;
    return false;
  }
  if (++onset_count_ < onset_frames_) return false;
  in_speech_ = true;
  just_started_ = true;
  hangover_left_ = hangover_frames_;
  onset_count_ = 0;
  return true;
}

std::vector<float> DebouncedVad::take_prefill() {
  if (!just_started_) return {};
  just_started_ = false;
  // The newest frame is the current one, which the caller appends itself.
  if (!ring_.empty()) ring_.pop_back();
  std::vector<float> prefill;
  for (const auto& frame : ring_) prefill.insert(prefill.end(), frame.begin(), frame.end());
  ring_.clear();
  return prefill;
}

void DebouncedVad::reset() {
  ring_.clear();
  hangover_left_ = 0;
  onset_count_ = 0;
  in_speech_ = false;
  just_started_ = false;
  inner_->reset();
}

}  // namespace sonolith
