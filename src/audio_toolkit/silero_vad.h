#pragma once
// SileroVad: a frame of exactly 480 samples (30 ms at 16 kHz) is speech when the Silero model's
// probability is strictly greater than the threshold.
#include <filesystem>
#include <memory>

#include "audio_toolkit/vad_model.h"
#include "audio_toolkit/voice_activity_detector.h"

namespace velmar::audio_toolkit {

class SileroVad final : public VoiceActivityDetector {
 public:
  static constexpr size_t kFrameSamples = 480;

  // Fails with "Failed to create VAD: {}" around the model's error text.
  static base::Result<std::unique_ptr<SileroVad>> create(const std::filesystem::path& model_path, float threshold);

  SileroVad(VadModel model, float threshold) : model_(std::move(model)), threshold_(threshold) {}

  // Errors: "expected 480 samples, got {}" (the model is not run), "Silero VAD error: {}".
  base::Result<bool> is_voice(std::span<const float> frame) override;
  // Speech hands back the caller's own frame.
  base::Result<VadFrame> push_frame(std::span<const float> frame) override;
  // Zeroes the model's recurrent state, so a new recording does not inherit the last one's.
  void reset() override { model_.reset_state(); }

 private:
  VadModel model_;
  float threshold_;
};

}  // namespace velmar::audio_toolkit
