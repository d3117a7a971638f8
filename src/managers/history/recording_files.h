#pragma once
// The recordings folder as the history sees it: which names may touch the disk, and a recording's length
// read from its WAV header.
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmar::history {

// A name that stays inside the recordings folder when joined to it: not empty, not "." or "..", without
// "/", ".." or NUL.
bool is_plain_file_name(std::string_view name);

enum class RemovalOutcome { removed, missing, failed, refused };
struct RecordingRemoval {
  RemovalOutcome outcome;
  std::string error;  // the system's text for `failed`
};

// Removes `recordings_dir`/`file_name` when something is there. A name that is not plain is refused
// without touching the disk.
RecordingRemoval remove_recording(const std::filesystem::path& recordings_dir, std::string_view file_name);

// Length of a WAV recording in milliseconds from its header: frames (data bytes / block align) over the
// header's sample rate, rounded half away from zero. Only the header is read.
base::Result<std::int64_t> wav_duration_millis(const std::filesystem::path& path);

}  // namespace velmar::history
