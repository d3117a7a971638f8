/*
 * Turns a model's kind and path into an engine behind one owner, and tells beforehand what memory
 * that engine will take. Both functions branch on the kind alone: GigaAM takes one path, any other
 * value the Whisper one. The Whisper engine is wrapped so that the manager sees only the
 * WhisperTranscriber interface.
 */
#include "managers/transcription/loaded_engine.h"

#include "speech/gigaam/gigaam_engine.h"
#include "speech/gigaam/onnx_session.h"

#include <system_error>

namespace velmar::transcription {
namespace {

class LibraryWhisper final : public WhisperTranscriber {
 public:
  explicit LibraryWhisper(sonolith::WhisperEngine engine) : engine_(std::move(engine)) {}
  sonolith::Result<sonolith::TranscriptionResult> transcribe(std::span<const float> samples,
                                                             const sonolith::WhisperParams& params) override {
    return engine_.transcribe(samples, params);
  }

 private:
  sonolith::WhisperEngine engine_;
};

}  // namespace

base::Result<std::unique_ptr<LoadedEngine>> load_engine(EngineKind kind, const std::filesystem::path& path) {
  if (kind == EngineKind::GigaAM) {
    auto engine = sonolith::GigaAmEngine::load(path, sonolith::Quantization::Int8);
    if (!engine) return engine.failure();
    // The explicit base-class pointer picks the SpeechModel constructor, which is what makes
    // kind() answer GigaAM.
    return std::make_unique<LoadedEngine>(std::unique_ptr<sonolith::SpeechModel>(std::move(engine).value()));
  }
  auto engine = sonolith::WhisperEngine::load(path);
  if (!engine) return engine.failure();
  return std::make_unique<LoadedEngine>(
      std::unique_ptr<WhisperTranscriber>(std::make_unique<LibraryWhisper>(std::move(engine).value())));
}

base::Result<EngineMemory> engine_memory(EngineKind kind, const std::filesystem::path& path) {
  if (kind == EngineKind::GigaAM) {
    // The same int8 choice as in load_engine, so the size belongs to the network that gets loaded.
    const auto network = sonolith::chosen_model_file(path, "model", sonolith::Quantization::Int8);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(network, ec);
    if (ec) return base::err("Cannot read " + network.string() + ": " + ec.message());
    // The window stays 0, so memory_to_reserve adds no working memory for GigaAM.
    return EngineMemory{bytes, 0};
  }
  auto memory = sonolith::WhisperEngine::memory_needed(path);
  if (!memory) return memory.failure();
  return EngineMemory{memory.value().model, memory.value().window + memory.value().blas};
}

}  // namespace velmar::transcription
