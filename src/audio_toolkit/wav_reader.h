#pragma once
// Reading WAV files of any rate, channel count and sample format as mono floats (channels averaged), for
// the developer tools, the benchmarks and the tests. WavReader hands the file out a block at a time, so
// memory stays bounded whatever the file's length.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "base/sound_file_reader.h"

namespace velmar::audio_toolkit {

// The sample rates a file may have. Converting to 16 kHz multiplies the samples by up to 16 from the
// lowest rate, so a tiny file with an absurd rate (1 Hz) cannot turn into hours of audio to work through;
// the highest is the top rate audio interfaces and formats record at.
inline constexpr uint32_t kMinWavRate = 1000;
inline constexpr uint32_t kMaxWavRate = 384000;

class WavReader {
 public:
  // Errors, each after the path: libsndfile's text when the file cannot be opened, "expected a WAV file,
  // found {format}" for another container, "sample rate {} Hz is outside 1000..384000 Hz".
  static base::Result<WavReader> open(const std::filesystem::path& path);

  uint32_t sample_rate() const { return static_cast<uint32_t>(file_.sample_rate()); }
  // The length the header gives, in samples per channel.
  uint64_t frames() const { return static_cast<uint64_t>(file_.frames()); }

  // The next up to `max_frames` samples, down-mixed; empty at the end of the file. Valid until the next
  // call. Fails with libsndfile's text when the data cannot be read.
  base::Result<std::span<const float>> read(size_t max_frames);

 private:
  explicit WavReader(base::SoundFileReader file);

  base::SoundFileReader file_;
  size_t channels_;
  std::vector<float> interleaved_;
  std::vector<float> mono_;
};

// A whole file at once, for short inputs.
struct MonoAudio {
  uint32_t sample_rate = 0;
  std::vector<float> samples;
};
base::Result<MonoAudio> read_wav_mono(const std::filesystem::path& path);

}  // namespace velmar::audio_toolkit
