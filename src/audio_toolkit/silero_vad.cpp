/*
 * Judges single frames with the model: push_frame relies on is_voice, which checks the length,
 * runs the model and compares its probability with the threshold. The model carries state from
 * frame to frame, so frames must come in order and reset separates recordings.
 */
#include "audio_toolkit/silero_vad.h"

#include <fmt/format.h>

namespace velmar::audio_toolkit {

base::Result<std::unique_ptr<SileroVad>> SileroVad::create(const std::filesystem::path& model_path, float threshold) {
  auto model = VadModel::create(model_path, 16000);
  if (!model) return base::err(fmt::format("Failed to create VAD: {}", model.error()));
  return std::make_unique<SileroVad>(std::move(model).value(), threshold);
}

base::Result<bool> SileroVad::is_voice(std::span<const float> frame) {
  // Checked before the model runs, so a frame of the wrong length leaves the recurrent state as it
  // was.
  if (frame.size() != kFrameSamples) {
    return base::err(fmt::format("expected {} samples, got {}", kFrameSamples, frame.size()));
  }
  auto probability = model_.compute(frame);
  if (!probability) return base::err(fmt::format("Silero VAD error: {}", probability.error()));
  // NaN compares false: no speech.
  return probability.value() > threshold_;
}

base::Result<VadFrame> SileroVad::push_frame(std::span<const float> frame) {
  auto voiced = is_voice(frame);
  if (!voiced) return base::err(voiced.error());
  return voiced.value() ? VadFrame::speech(frame) : VadFrame::noise();
}

}  // namespace velmar::audio_toolkit
