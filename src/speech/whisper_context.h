#pragma once
// A loaded Whisper model and the decoding states made from it. The context (weights, vocabulary, mel
// filters) never changes once loaded and is shared by its states; each state (spectrogram, caches,
// scratch, worker threads) runs one transcription at a time, and different states of one context may
// run on different threads at the same time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "speech/engine_error.h"
#include "speech/speech_model.h"
#include "speech/whisper_params.h"

namespace sonolith {

namespace whisper {
struct Model;
class CpuNetwork;
}  // namespace whisper

class WhisperState;

// Bytes a Whisper model takes beside the audio it transcribes.
struct WhisperMemory {
  uint64_t model = 0;   // the file, mapped whole
  uint64_t window = 0;  // one state's caches and scratch at their largest, during a window
  uint64_t blas = 0;    // the work buffers OpenBLAS maps for the state's threads
};

class WhisperContext {
 public:
  // What loading the file at `path` with `params` and transcribing with one state on `threads` threads (0:
  // the default) take; reads only the file's header.
  static Result<WhisperMemory> memory_needed(const std::filesystem::path& path, const WhisperLoadParams& params,
                                             int threads = 0);

  // Reads a ggml model file. The GPU choice is logged only: this build runs Whisper models on the CPU.
  static Result<std::shared_ptr<const WhisperContext>> load(const std::filesystem::path& path,
                                                            const WhisperLoadParams& params);

  // A fresh decoding state of this model; it keeps the model alive, so the context may go first.
  WhisperState make_state() const;

  bool is_multilingual() const;

 private:
  WhisperContext(std::shared_ptr<const whisper::Model> model, bool flash_attn);

  std::shared_ptr<const whisper::Model> model_;
  bool flash_attn_;
};

class WhisperState {
 public:
  WhisperState(WhisperState&&) noexcept;
  WhisperState& operator=(WhisperState&&) noexcept;
  ~WhisperState();

  // Transcribes 16 kHz mono samples; the result always has a segment list. Reuses this state's buffers
  // from one call to the next.
  Result<TranscriptionResult> transcribe(std::span<const float> samples, const WhisperParams& params);

 private:
  friend class WhisperContext;
  WhisperState(std::shared_ptr<const whisper::Model> model, std::unique_ptr<whisper::CpuNetwork> network);

  // The model outlives the network (members are destroyed in reverse order).
  std::shared_ptr<const whisper::Model> model_;
  std::unique_ptr<whisper::CpuNetwork> network_;
};

}  // namespace sonolith
