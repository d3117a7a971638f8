/*
 * Judges fixed-length audio frames as speech or not with the Silero model, and builds the smoothed
 * detector that transcribe_long_gigaam gets by default.
 */
#include "managers/transcription/silero_chunking_vad.h"

#include <fmt/format.h>

#include "speech/chunking/debounced_vad.h"

namespace velmar::transcription {

sonolith::Result<bool> SileroChunkingVad::push_frame(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) {
    return sonolith::EngineError::audio(fmt::format("expected {} samples, got {}", kFrameSamples, frame.size()));
  }
  auto probability = model_.compute(frame);
  if (!probability) return sonolith::EngineError::inference(fmt::format("Silero VAD error: {}", probability.error()));
  return probability.value() > threshold_;
}

sonolith::Result<std::unique_ptr<sonolith::ChunkingVad>> create_chunking_vad(const std::filesystem::path& model_path) {
  auto model = audio_toolkit::VadModel::create(model_path, 16000);
  if (!model) {
    std::error_code ec;
    // The path is looked at only after the load failed, to tell a missing file from a refused one;
    // symlink_status does not follow links, so a dangling link counts as present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(model_path, ec))) {
      return sonolith::EngineError::model_not_found(model_path);
    }
    return sonolith::EngineError::inference(fmt::format("failed to load Silero VAD: {}", model.error()));
  }
  auto silero = std::make_unique<SileroChunkingVad>(std::move(model).value(), SileroChunkingVad::kThreshold);
  // The debouncer takes ownership of the detector it wraps, so the caller holds one object.
  return std::unique_ptr<sonolith::ChunkingVad>(std::make_unique<sonolith::DebouncedVad>(std::move(silero), 2, 15, 15));
}

}  // namespace velmar::transcription
