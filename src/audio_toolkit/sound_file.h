#pragma once
// Decoding a sound file (any format libsndfile reads) for playback: interleaved floats at the output's
// channel count and rate, resampled where the file's rate differs.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"

namespace velmar::audio_toolkit {

// Feedback sounds are short; a longer file is refused rather than decoded into memory whole.
inline constexpr double kMaxSoundSeconds = 60.0;

// Errors, each after the path: libsndfile's text when the file cannot be opened or read, "sample rate {} Hz
// is outside 1000..384000 Hz", "longer than 60 s". Mono is copied to every output channel; otherwise output
// channel c takes file channel c (the last one where the file has fewer), and a mono output takes the mean.
base::Result<std::vector<float>> decode_sound_file(const std::filesystem::path& path, std::uint16_t channels,
                                                   std::uint32_t sample_rate);

}  // namespace velmar::audio_toolkit
