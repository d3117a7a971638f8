/*
 * Maps job statuses to and from their texts, classifies them, and turns jobs and the queue's
 * snapshot into JSON. Nearly everything rests on the numeric order of the status enum: the text
 * table is indexed by it, stages are shifted onto it, and the running and finished tests compare
 * against it.
 */
#include "managers/file_transcription/file_transcription_job.h"

#include "base/json_text.h"

#include <array>

namespace velmar::file_transcription {
namespace {

// Must list the texts in the enum's order, as status_text and parse_status both treat the index as
// the status.
constexpr std::array<std::string_view, 8> kStatusTexts = {"queued", "loading",   "transcribing", "post_processing",
                                                          "saving", "completed", "failed",       "cancelled"};

}  // namespace

std::string_view status_text(FileTranscriptionJobStatus status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}

// The match is exact, so "Queued" with a capital gives nullopt.
std::optional<FileTranscriptionJobStatus> parse_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatusTexts.size(); ++i)
    if (kStatusTexts[i] == text) return static_cast<FileTranscriptionJobStatus>(i);
  return std::nullopt;
}

// For example PostProcessing is stage 2 and becomes status 3, which is also PostProcessing.
FileTranscriptionJobStatus status_of(FileTranscriptionStage stage) {
  return static_cast<FileTranscriptionJobStatus>(static_cast<std::uint8_t>(stage) + 1);
}

// A status inserted between Loading and Saving would count as running.
bool is_running(FileTranscriptionJobStatus status) {
  return status >= FileTranscriptionJobStatus::Loading && status <= FileTranscriptionJobStatus::Saving;
}

bool is_finished(FileTranscriptionJobStatus status) { return status >= FileTranscriptionJobStatus::Completed; }

nlohmann::ordered_json job_json(const FileTranscriptionJob& job) {
  // ordered_json keeps the order of insertion, so these assignments fix the key order.
  nlohmann::ordered_json out;
  out["id"] = job.id;
  out["file_path"] = job.file_path;
  out["file_name"] = job.file_name;
  out["status"] = status_text(job.status);
  out["progress"] = job.progress;
  out["save_to_history"] = job.save_to_history;
  out["paste_result"] = job.paste_result;
  out["created_at"] = job.created_at;
  out["duration_millis"] = job.duration_millis;
  out["transcription"] = base::json_or_null(job.transcription);
  out["post_processed_text"] = base::json_or_null(job.post_processed_text);
  out["history_entry_id"] = base::json_or_null(job.history_entry_id);
  out["error"] = base::json_or_null(job.error);
  return out;
}

nlohmann::ordered_json snapshot_json(const FileTranscriptionQueueSnapshot& snapshot) {
  nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
  for (const auto& job : snapshot.jobs) jobs.push_back(job_json(job));
  nlohmann::ordered_json out;
  out["jobs"] = std::move(jobs);
  out["is_processing"] = snapshot.is_processing;
  return out;
}

}  // namespace velmar::file_transcription
