#pragma once
// The engine interface of the speech library: results, per-call options and SpeechModel.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/engine_error.h"

namespace sonolith {

struct TranscriptionSegment {
  std::string text;
  float start = 0.0f;  // seconds from the start of the audio given to the engine
  float end = 0.0f;
};

struct TranscriptionResult {
  std::string text;
  // Absent when the engine has no timing; present, possibly empty, otherwise.
  std::optional<std::vector<TranscriptionSegment>> segments;
};

struct TranscribeOptions {
  std::optional<std::string> language;
  std::optional<uint32_t> leading_silence_ms;
  std::optional<uint32_t> trailing_silence_ms;
  bool translate = false;
};

struct ModelCapabilities {
  std::string name;
  std::string engine_id;
  std::vector<std::string> languages;
  uint32_t sample_rate = 16000;
};

// An engine reached through dynamic dispatch; one call at a time.
class SpeechModel {
 public:
  virtual ~SpeechModel() = default;

  virtual ModelCapabilities capabilities() const = 0;
  virtual Result<TranscriptionResult> transcribe(std::span<const float> samples, const TranscribeOptions& options) = 0;

  // Surrounds the samples with the options' silences and moves segment times back by the leading one.
  Result<TranscriptionResult> transcribe_padded(std::span<const float> samples, const TranscribeOptions& options);
  // Reads a 16 kHz mono 16-bit WAV file, then transcribe_padded.
  Result<TranscriptionResult> transcribe_wav_file(const std::filesystem::path& path, const TranscribeOptions& options);
};

// ms x 16 zero samples followed by a copy of the samples.
std::vector<float> pad_leading_silence(std::span<const float> samples, uint32_t ms);

}  // namespace sonolith
