#pragma once
// SmoothedVad: turns per-frame decisions into speech stretches. A stretch starts after `onset_frames`
// voiced frames in a row and then hands back the last prefill_frames + 1 frames as lead-in; it goes on
// until more than `hangover_frames` unvoiced frames in a row. The recorder uses 15, 15, 2.
#include <memory>
#include <vector>

#include "audio_toolkit/voice_activity_detector.h"
#include "base/voice_smoother.h"

namespace velmar::audio_toolkit {

class SmoothedVad final : public VoiceActivityDetector {
 public:
  SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, size_t prefill_frames, size_t hangover_frames,
              size_t onset_frames);

  // An error of the inner detector comes back unchanged; the frame stays in the lead-in ring and the
  // counters keep their values.
  base::Result<VadFrame> push_frame(std::span<const float> frame) override;
  // push_frame with all its effects, answered as a boolean.
  base::Result<bool> is_voice(std::span<const float> frame) override;
  // Back to outside speech with an empty ring; also resets the inner detector.
  void reset() override;

 private:
  std::unique_ptr<VoiceActivityDetector> inner_;
  base::VoiceSmoother smoother_;
  std::vector<float> out_;
};

}  // namespace velmar::audio_toolkit
