#pragma once
// The voice-activity detector that cuts long recordings for the GigaAM engine: the Silero model on 30 ms
// frames, smoothed (60 ms to start speech, 450 ms of hangover, up to 450 ms of lead-in).
#include <filesystem>
#include <memory>

#include "audio_toolkit/vad_model.h"
#include "speech/chunking/chunking_vad.h"

namespace velmar::transcription {

class SileroChunkingVad final : public sonolith::ChunkingVad {
 public:
  static constexpr size_t kFrameSamples = 480;
  static constexpr float kThreshold = 0.3f;

  SileroChunkingVad(audio_toolkit::VadModel model, float threshold) : model_(std::move(model)), threshold_(threshold) {}

  size_t frame_size() const override { return kFrameSamples; }
  // Speech when the model's probability is above the threshold. Another frame length is an Audio error,
  // a failed model step an Inference error "Silero VAD error: ...".
  sonolith::Result<bool> push_frame(std::span<const float> frame) override;
  std::vector<float> take_prefill() override { return {}; }
  // Clears the model's recurrent state, so the next recording does not inherit this one's.
  void reset() override { model_.reset_state(); }

 private:
  audio_toolkit::VadModel model_;
  float threshold_;
};

// A SileroChunkingVad of the model file inside a DebouncedVad (onset 2, hangover 15, prefill 15 frames).
// A missing file is ModelNotFound; a file the runtime refuses is Inference "failed to load Silero VAD: ...".
sonolith::Result<std::unique_ptr<sonolith::ChunkingVad>> create_chunking_vad(const std::filesystem::path& model_path);

}  // namespace velmar::transcription
