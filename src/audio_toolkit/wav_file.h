#pragma once
// Recording files: 16 kHz mono signed 16-bit PCM WAV with the plain 44-byte header.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/result.h"

namespace velmar::audio_toolkit {

inline constexpr uint32_t kRecordingSampleRate = 16000;

// One 16-bit sample from a float: clamped to [-1, 1], scaled by 32767 and truncated toward zero; NaN gives 0.
int16_t to_pcm16(float x);

// Writes the samples as a WAV file at `path`, replacing any file there. The file appears complete or not
// at all (written beside it under a temporary name, synced, then renamed).
base::Status write_wav_file(const std::filesystem::path& path, std::span<const float> samples);

// A recording file written in pieces, for recordings too long to hold in memory. It is written beside
// `path` under a temporary name and appears there complete on commit(); dropped before that, or after a
// failure, it leaves nothing behind.
class WavWriter {
 public:
  static base::Result<WavWriter> create(const std::filesystem::path& path);

  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) noexcept;
  ~WavWriter();

  // Converts and writes the samples; after a failure every later call returns the same error.
  base::Status append(std::span<const float> samples);
  // Finishes the header, syncs and renames the file into place.
  base::Status commit();

 private:
  struct Pending;
  explicit WavWriter(std::unique_ptr<Pending> pending);
  std::unique_ptr<Pending> pending_;
};

// Reads the file's header and checks its sample count: "WAV sample count mismatch: expected {}, got {}".
base::Status verify_wav_sample_count(const std::filesystem::path& path, uint64_t expected);

}  // namespace velmar::audio_toolkit
