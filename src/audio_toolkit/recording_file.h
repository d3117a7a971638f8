#pragma once
// A dictation's recording file in the recordings folder, named "velmar-{unix seconds}.wav". A file is
// never replaced: when two recordings end in the same second the later one becomes
// "velmar-{seconds}-1.wav", then "-2" and so on. The file appears complete or not at all.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace velmar::audio_toolkit {

// Writes the samples as a new recording and returns the file name it received.
base::Result<std::string> write_new_recording(const std::filesystem::path& folder, std::int64_t unix_seconds,
                                              std::span<const float> samples);

}  // namespace velmar::audio_toolkit
