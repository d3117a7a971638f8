#pragma once
// The one reader of sound files (libsndfile underneath): the header's facts and the samples a block at a
// time. What a caller accepts (WAV only, a rate range, one exact format) and how it words a refusal is the
// caller's.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace base {

class SoundFileReader {
 public:
  // Fails with libsndfile's text when the file cannot be opened as sound.
  static Result<SoundFileReader> open(const std::filesystem::path& path);

  SoundFileReader(SoundFileReader&&) noexcept;
  SoundFileReader& operator=(SoundFileReader&&) noexcept;
  ~SoundFileReader();

  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  // The length the header gives, in samples per channel.
  std::int64_t frames() const { return frames_; }
  // A RIFF WAV file (or its extensible form), whatever the file's name.
  bool is_wav() const;
  // libsndfile's name of the container, e.g. "FLAC (Free Lossless Audio Codec)".
  std::string container_name() const;
  // 8, 16, 24, 32 or 64 for integer and float samples; 0 for compressed ones.
  int bits_per_sample() const;
  bool is_float() const;

  // The next whole frames into `interleaved` (channels() samples each, as many as fit); fewer at the end of
  // the file, 0 there. Integer samples read as floats lie in [-1, 1).
  std::size_t read(std::span<float> interleaved);
  std::size_t read(std::span<short> interleaved);
  // libsndfile's text for the file's last failure, if any.
  std::optional<std::string> failure() const;

 private:
  struct File;
  SoundFileReader(std::unique_ptr<File> file, int format, int sample_rate, int channels, std::int64_t frames);

  std::unique_ptr<File> file_;
  int format_;
  int sample_rate_;
  int channels_;
  std::int64_t frames_;
};

}  // namespace base
