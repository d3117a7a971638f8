#include "audio_toolkit/smoothed_vad.h"

namespace velmar::audio_toolkit {

SmoothedVad::SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, size_t prefill_frames, size_t hangover_frames,
                         size_t onset_frames)
    : inner_(std::move(inner)),
      prefill_frames_(prefill_frames),
      hangover_frames_(hangover_frames),
      onset_frames_(onset_frames) {}

base::Result<VadFrame> SmoothedVad::push_frame(std::span<const float> frame) {
  // Reuse the storage of the frame leaving the ring rather than allocating one per frame.
  std::vector<float> copy;
  if (ring_.size() > prefill_frames_) {
    copy = std::move(ring_.front());
    ring_.pop_front();
  }
  copy.assign(frame.begin(), frame.end());
  ring_.push_back(std::move(copy));
  while (ring_.size() > prefill_frames_ + 1) ring_.pop_front();

  auto voiced = inner_->is_voice(frame);
  if (!voiced) return base::err(voiced.error());

  if (in_speech_) {
    if (voiced.value()) {
      hangover_counter_ = hangover_frames_;
      return VadFrame::speech(frame);
    }
    if (hangover_counter_ > 0) {
      --hangover_counter_;
      return VadFrame::speech(frame);
    }
    in_speech_ = false;
    return VadFrame::noise();
  }
  if (!voiced.value()) {
    onset_counter_ = 0;
    return VadFrame::noise();
  }
  if (onset_counter_ + 1 < onset_frames_) {
    ++onset_counter_;
    return VadFrame::noise();
  }
  in_speech_ = true;
  hangover_counter_ = hangover_frames_;
  onset_counter_ = 0;
  out_.clear();
  for (const auto& f : ring_) out_.insert(out_.end(), f.begin(), f.end());
  return VadFrame::speech(out_);
}

base::Result<bool> SmoothedVad::is_voice(std::span<const float> frame) {
  auto result = push_frame(frame);
  if (!result) return base::err(result.error());
  return result.value().is_speech();
}

void SmoothedVad::reset() {
  ring_.clear();
  out_.clear();
  hangover_counter_ = 0;
  onset_counter_ = 0;
  in_speech_ = false;
  inner_->reset();
}

}  // namespace velmar::audio_toolkit
