#pragma once
// WAV input of the speech library: 16 kHz mono 16-bit integer files only.

#include <filesystem>
#include <vector>

#include "speech/engine_error.h"

namespace sonolith {

// The samples as floats (v / 32767), or an Audio error naming the first format mismatch. Other
// containers libsndfile can open (FLAC, AIFF, Ogg...) are refused.
Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path);

}  // namespace sonolith
