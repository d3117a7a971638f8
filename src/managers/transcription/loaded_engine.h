#pragma once
// The one model the transcription manager holds: a Whisper engine (called with its own parameters) or a
// GigaAM engine (called through the speech library's SpeechModel interface).
#include "managers/transcription/model_catalog.h"
#include "speech/speech_model.h"
#include "speech/whisper_engine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

namespace velmar::transcription {

// The Whisper side as the manager calls it; the real one wraps sonolith::WhisperEngine.
class WhisperTranscriber {
 public:
  virtual ~WhisperTranscriber() = default;
  virtual sonolith::Result<sonolith::TranscriptionResult> transcribe(std::span<const float> samples,
                                                                     const sonolith::WhisperParams& params) = 0;
};

class LoadedEngine {
 public:
  explicit LoadedEngine(std::unique_ptr<WhisperTranscriber> whisper) : whisper_(std::move(whisper)) {}
  explicit LoadedEngine(std::unique_ptr<sonolith::SpeechModel> gigaam) : gigaam_(std::move(gigaam)) {}

  EngineKind kind() const { return whisper_ ? EngineKind::Whisper : EngineKind::GigaAM; }
  WhisperTranscriber& whisper() { return *whisper_; }
  sonolith::SpeechModel& gigaam() { return *gigaam_; }

 private:
  std::unique_ptr<WhisperTranscriber> whisper_;
  std::unique_ptr<sonolith::SpeechModel> gigaam_;
};

// Builds the engine of a model from its path; the error text is the engine's.
using EngineLoader =
    std::function<base::Result<std::unique_ptr<LoadedEngine>>(EngineKind, const std::filesystem::path&)>;

// The speech library's engines: GigaAM from its directory with the int8 network, Whisper from its ggml file,
// each with the process-wide accelerator choices.
base::Result<std::unique_ptr<LoadedEngine>> load_engine(EngineKind kind, const std::filesystem::path& path);

// Bytes an engine takes beside the audio: its model as loaded, and its working memory during one window.
struct EngineMemory {
  std::uint64_t model = 0;
  std::uint64_t window = 0;
};

// What the engine of a model will take; the error text names what could not be read.
using EngineMemoryEstimate = std::function<base::Result<EngineMemory>(EngineKind, const std::filesystem::path&)>;

// The speech library's figures for the engines load_engine makes: a Whisper file whole, and the caches and
// scratch its dimensions take with the BLAS library's buffers for its threads; a GigaAM network file (the
// runtime tells its own working memory only as it runs).
base::Result<EngineMemory> engine_memory(EngineKind kind, const std::filesystem::path& path);

}  // namespace velmar::transcription
