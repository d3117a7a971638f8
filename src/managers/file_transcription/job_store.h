#pragma once
// The finished jobs across restarts: "file_transcriptions.json" in the data directory, one JSON array
// written whole and atomically. Reading is strict: one bad job rejects the whole file, which is then kept
// aside under another name before anything replaces it.
#include "managers/file_transcription/file_transcription_job.h"
#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::file_transcription {

inline constexpr const char* kJobStoreFileName = "file_transcriptions.json";

// The file's exact text: "[]" for no job, else the jobs pretty-printed with two-space indents and no final
// line break. Fails (e.g. on text that is not UTF-8) with the serialiser's message.
base::Result<std::string> render_job_store(const std::vector<FileTranscriptionJob>& jobs);

// The jobs of a store's text, exactly as stored, or the reason the whole text is rejected.
base::Result<std::vector<FileTranscriptionJob>> parse_job_store(std::string_view text);

struct StoreContents {
  std::vector<FileTranscriptionJob> jobs;
  // The file is there but could not be read or understood; it must not be overwritten as it is.
  bool unreadable = false;
  std::string problem;  // the parser's message, when the text was read but rejected
};

// A missing file is an empty store.
StoreContents read_job_store(const std::filesystem::path& path);

// Replaces the store with `text` (temp file, fsync, rename).
base::Status write_job_store(const std::filesystem::path& path, std::string_view text);

// Renames an unreadable store to a free name beside it; answers that name.
base::Result<std::filesystem::path> set_aside_job_store(const std::filesystem::path& path);

}  // namespace velmar::file_transcription
