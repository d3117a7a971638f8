#pragma once
// One file of the transcription queue, its statuses and stages, and the list the pages receive.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::file_transcription {

// In this order; statuses 1 to 4 are running, 5 to 7 finished.
enum class FileTranscriptionJobStatus : std::uint8_t {
  Queued,
  Loading,
  Transcribing,
  PostProcessing,
  Saving,
  Completed,
  Failed,
  Cancelled,
};

// A stage sets the status whose order is the stage's plus one.
enum class FileTranscriptionStage : std::uint8_t { Loading, Transcribing, PostProcessing, Saving };

std::string_view status_text(FileTranscriptionJobStatus status);
std::optional<FileTranscriptionJobStatus> parse_status(std::string_view text);
FileTranscriptionJobStatus status_of(FileTranscriptionStage stage);
bool is_running(FileTranscriptionJobStatus status);
bool is_finished(FileTranscriptionJobStatus status);

struct FileTranscriptionJob {
  std::string id;
  std::string file_path;
  std::string file_name;
  FileTranscriptionJobStatus status = FileTranscriptionJobStatus::Queued;
  std::uint8_t progress = 0;
  bool save_to_history = false;
  bool paste_result = false;
  std::int64_t created_at = 0;
  std::int64_t duration_millis = 0;
  std::optional<std::string> transcription;
  std::optional<std::string> post_processed_text;
  std::optional<std::int64_t> history_entry_id;
  std::optional<std::string> error;

  bool operator==(const FileTranscriptionJob&) const = default;
};

struct FileTranscriptionQueueSnapshot {
  std::vector<FileTranscriptionJob> jobs;
  bool is_processing = false;
};

struct EnqueueFileTranscriptionItem {
  std::string file_path;
  bool save_to_history = false;
  bool paste_result = false;
};

// The thirteen keys in their order, absent values as null.
nlohmann::ordered_json job_json(const FileTranscriptionJob& job);
nlohmann::ordered_json snapshot_json(const FileTranscriptionQueueSnapshot& snapshot);

}  // namespace velmar::file_transcription
