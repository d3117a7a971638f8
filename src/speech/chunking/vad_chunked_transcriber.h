#pragma once
// Transcription of long 16 kHz recordings in chunks: a voice-activity detector cuts the speech at pauses
// (or, at the maximum length, at the quietest frame near the end), each chunk goes to the engine, and the
// chunk texts are joined. Memory stays bounded by the maximum chunk length.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/chunking/chunking_vad.h"
#include "speech/speech_model.h"

namespace sonolith {

struct VadChunkedConfig {
  std::string separator = " ";                   // between chunk texts
  std::optional<float> smart_split_window_secs;  // forced cuts look for the quietest frame this far back
  float min_chunk_secs = 1.0f;  // shorter speech is carried forward; chunks are extended to this length
  float max_chunk_secs = 30.0f;
  float padding_secs = 0.0f;  // silence the engine puts before and after each chunk
};

// One recording at a time: feed() consecutive blocks of any size, then finish(). The transcriber may then
// take the next recording.
class VadChunkedTranscriber {
 public:
  VadChunkedTranscriber(std::unique_ptr<ChunkingVad> vad, VadChunkedConfig config, TranscribeOptions options);

  // The results of the chunks completed by this block, in order. The first detector or engine error ends
  // the call; chunks completed before it in the same call are still joined by finish().
  Result<std::vector<TranscriptionResult>> feed(SpeechModel& model, std::span<const float> samples);

  // Transcribes what is left, joins every chunk's text and segments, and resets for the next recording
  // (also when the engine fails).
  Result<TranscriptionResult> finish(SpeechModel& model);

  // One chunk starting `start_secs` into the recording; a copy of the result is kept for finish().
  Result<TranscriptionResult> transcribe_chunk(SpeechModel& model, std::vector<float> chunk, float start_secs);

 private:
  base::Status process_frame(SpeechModel& model, std::span<const float> frame,
                             std::vector<TranscriptionResult>& completed);
  Result<TranscriptionResult> cut_whole_buffer(SpeechModel& model);
  Result<TranscriptionResult> force_cut(SpeechModel& model);
  TranscriptionResult join_results() const;
  void reset();

  std::unique_ptr<ChunkingVad> vad_;
  VadChunkedConfig config_;
  TranscribeOptions options_;
  std::vector<float> speech_buffer_;
  std::vector<float> pending_;
  std::optional<uint64_t> chunk_start_;
  uint64_t samples_fed_ = 0;
  uint64_t chunks_transcribed_ = 0;
  bool in_speech_ = false;
  std::vector<TranscriptionResult> results_;
};

}  // namespace sonolith
