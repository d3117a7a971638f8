#pragma once
// Recordings that no history row names. A run that ends between writing a dictation's recording and
// storing its row (a crash, a kill) leaves one behind; retention works on rows and would never remove
// it, and no page would show it. At the running program's start each such recording becomes a failed
// entry (empty text), which the user sees, can transcribe again or delete, and which retention treats like
// any other. No dictation writes that file again: each takes a name no file has yet.
#include "managers/history/sqlite.h"

#include <cstdint>
#include <filesystem>

namespace velmar::history {

// A recording modified this recently may still be on its way to its row, and is left for a later start.
inline constexpr std::int64_t kUnlistedRecordingMinAgeSeconds = 60;

// Stores one failed entry, with its statistics row, for every "*.wav" file in `recordings_dir` that no
// row names and that was last modified more than a minute before `now` (Unix seconds): timestamp and
// title from the file's modification time, duration from its WAV header (-1 when the header cannot be
// read or holds no samples). Hidden files, other names and anything but regular files are left alone.
// All rows go in one transaction; answers how many were stored.
base::Result<std::size_t> store_unlisted_recordings(sql::Connection& db, const std::filesystem::path& recordings_dir,
                                                    std::int64_t now);

}  // namespace velmar::history
