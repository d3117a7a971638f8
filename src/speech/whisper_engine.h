#pragma once
// The Whisper engine of sonolith: ggml model files run on the CPU with the decoding behaviour
// Whisper users know (beam search, temperature fallback, timestamps, language detection, prompt).
// WhisperEngine is the single-call form: one model with one decoding state. Callers that transcribe
// several recordings at once from one model use WhisperContext and a WhisperState per thread.

#include <filesystem>
#include <memory>
#include <span>

#include "speech/engine_error.h"
#include "speech/speech_model.h"
#include "speech/whisper_context.h"
#include "speech/whisper_params.h"

namespace sonolith {

// Each state runs on threads of its own, so engines with different thread counts can work side by
// side. The products run on those threads one BLAS call per thread: the first model loaded tells
// OpenBLAS, once for the whole process, to use no threads of its own.
class WhisperEngine {
 public:
  // load_with_params with the process-wide Whisper accelerator and GPU device, flash attention on.
  static Result<WhisperEngine> load(const std::filesystem::path& path);
  static Result<WhisperEngine> load_with_params(const std::filesystem::path& path, const WhisperLoadParams& params);
  // What load(path) and transcriptions with the engine take beside the audio; reads only the file's header.
  static Result<WhisperMemory> memory_needed(const std::filesystem::path& path);

  WhisperEngine(WhisperEngine&&) noexcept;
  WhisperEngine& operator=(WhisperEngine&&) noexcept;
  ~WhisperEngine();

  // Transcribes 16 kHz mono samples; the result always has a segment list.
  Result<TranscriptionResult> transcribe(std::span<const float> samples, const WhisperParams& params);

  bool is_multilingual() const { return is_multilingual_; }
  // The loaded model, to make more states from.
  const std::shared_ptr<const WhisperContext>& context() const { return context_; }

 private:
  WhisperEngine(std::shared_ptr<const WhisperContext> context, WhisperState state);

  std::shared_ptr<const WhisperContext> context_;
  WhisperState state_;
  bool is_multilingual_ = false;
};

}  // namespace sonolith
