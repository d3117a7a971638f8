/*
 * Filters a detector's answers through a run counter on the way into speech and a countdown on the
 * way out. Per frame the caller runs keep(), then decide(); on speech_starts, join_kept() supplies
 * the audio from before the decision.
 */
#include "base/voice_smoother.h"

namespace base {

VoiceSmoother::VoiceSmoother(std::size_t onset_frames, std::size_t hangover_frames, std::size_t lead_in_frames)
    : onset_frames_(onset_frames), hangover_frames_(hangover_frames), lead_in_frames_(lead_in_frames) {}

void VoiceSmoother::keep(std::span<const float> frame) {
  // Reuse the storage of the frame leaving rather than allocating one per frame.
  std::vector<float> copy;
  // Tested before the new frame goes in, so with lead_in_frames_ 2 the fourth frame pushes out the
  // first and three stay.
  if (kept_.size() > lead_in_frames_) {
    copy = std::move(kept_.front());
    kept_.pop_front();
  }
  copy.assign(frame.begin(), frame.end());
  kept_.push_back(std::move(copy));
}

VoiceSmoother::Decision VoiceSmoother::decide(bool voiced) {
  if (in_speech_) {
    if (voiced) {
      hangover_left_ = hangover_frames_;
      return Decision::speech;
    }
    if (hangover_left_ > 0) {
      --hangover_left_;
      return Decision::speech;
    }
    in_speech_ = false;
    return Decision::noise;
  }
  if (!voiced) {
    onset_count_ = 0;
    return Decision::noise;
  }
  // The current frame counts too: with onset_frames_ 3, the third voiced frame in a row starts
  // speech. Both 0 and 1 start at the first.
  if (onset_count_ + 1 < onset_frames_) {
    ++onset_count_;
    return Decision::noise;
  }
  in_speech_ = true;
  hangover_left_ = hangover_frames_;
  onset_count_ = 0;
  return Decision::speech_starts;
}

void VoiceSmoother::join_kept(std::vector<float>& out, bool with_current) const {
  out.clear();
  const std::size_t count = with_current || kept_.empty() ? kept_.size() : kept_.size() - 1;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), kept_[i].begin(), kept_[i].end());
}

void VoiceSmoother::forget_kept() { kept_.clear(); }

void VoiceSmoother::reset() {
  kept_.clear();
  hangover_left_ = 0;
  onset_count_ = 0;
  in_speech_ = false;
}

}  // namespace base
