#pragma once
// The Whisper engine of sonolith: ggml model files run on the CPU with the decoding behaviour
// Whisper users know (beam search, temperature fallback, timestamps, language detection, prompt).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "speech/engine_error.h"
#include "speech/speech_model.h"

namespace sonolith {

struct WhisperLoadParams {
  int32_t gpu_device = -1;  // -1: choose automatically
  bool use_gpu = false;
  bool flash_attn = true;
};

struct WhisperParams {
  std::optional<std::string> language;  // absent: detect
  std::optional<std::string> initial_prompt;
  float no_speech_thold = 0.6f;
  int32_t n_threads = 0;  // 0 or below: the default (up to 4); this engine's threads only
  bool translate = false;
  bool print_special = false;     // special tokens kept in the segment texts
  bool print_progress = false;    // progress as log lines
  bool print_realtime = false;    // each segment as a log line when it is found
  bool print_timestamps = false;  // with its times; nothing is written to the console
  bool suppress_blank = true;
  bool suppress_nst = false;
};

namespace whisper {
struct Model;
class CpuNetwork;
}  // namespace whisper

// Each engine runs on threads of its own, so engines with different thread counts can work side by
// side. The products run on those threads one BLAS call per thread: the first engine created tells
// OpenBLAS, once for the whole process, to use no threads of its own.
class WhisperEngine {
 public:
  // load_with_params with the process-wide Whisper accelerator and GPU device, flash attention on.
  static Result<WhisperEngine> load(const std::filesystem::path& path);
  static Result<WhisperEngine> load_with_params(const std::filesystem::path& path, const WhisperLoadParams& params);

  WhisperEngine(WhisperEngine&&) noexcept;
  WhisperEngine& operator=(WhisperEngine&&) noexcept;
  ~WhisperEngine();

  // Transcribes 16 kHz mono samples; the result always has a segment list.
  Result<TranscriptionResult> transcribe(std::span<const float> samples, const WhisperParams& params);

  bool is_multilingual() const { return is_multilingual_; }

 private:
  WhisperEngine(std::unique_ptr<whisper::CpuNetwork> state, std::shared_ptr<const whisper::Model> context);

  // The context outlives the state (members are destroyed in reverse order).
  std::shared_ptr<const whisper::Model> context_;
  std::unique_ptr<whisper::CpuNetwork> state_;
  bool is_multilingual_ = false;
};

}  // namespace sonolith
