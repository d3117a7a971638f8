#pragma once
// The queue of audio and video files waiting for, undergoing or done with background transcription. It
// numbers the jobs, allows each user action only in the statuses where it makes sense, sends the whole list
// to the pages after every change ("file-transcription-queue-snapshot"), keeps the finished jobs in the
// store file, and starts the one worker when work arrives. The worker itself lives in
// file_transcription_worker.h.
#include "managers/file_transcription/file_transcription_job.h"
#include "base/event_emitter.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmar::file_transcription {

inline constexpr const char* kQueueSnapshotEvent = "file-transcription-queue-snapshot";

class FileTranscriptionQueueManager;

struct FileTranscriptionQueueOptions {
  std::filesystem::path store_path;
  std::shared_ptr<base::EventEmitter> events;
  // Unix seconds, for `created_at`.
  std::function<std::int64_t()> clock;
  // Starts a worker run for the queue (on a thread of the caller's choosing) and returns at once.
  std::function<void(std::shared_ptr<FileTranscriptionQueueManager>)> start_worker;
  // The pages may read a queued file (the "asset" scope) until its job is removed.
  std::function<void(const std::filesystem::path&)> allow_file;
  std::function<void(const std::filesystem::path&)> forget_file;
};

// What the worker finds when it comes to take a job.
enum class ClaimOutcome { claimed, gone, not_queued };
struct JobClaim {
  ClaimOutcome outcome;
  FileTranscriptionJob job;  // the claimed job, now loading
  std::stop_token stop;      // requested when the job is cancelled while it runs
};

class FileTranscriptionQueueManager : public std::enable_shared_from_this<FileTranscriptionQueueManager> {
 public:
  // Reads the store; never fails. Starts no worker, whatever the restored jobs' statuses.
  static std::shared_ptr<FileTranscriptionQueueManager> restore(FileTranscriptionQueueOptions options);

  FileTranscriptionQueueManager(const FileTranscriptionQueueManager&) = delete;
  FileTranscriptionQueueManager& operator=(const FileTranscriptionQueueManager&) = delete;

  // One queued job per existing regular file, ids in item order; "No valid audio files to transcribe" when
  // none is. An empty list answers an empty list and changes nothing.
  base::Result<std::vector<std::string>> enqueue(const std::vector<EnqueueFileTranscriptionItem>& items);
  // "Job not found"; a finished job is left as it is. The worker's running job is cancelled too: its run is
  // told to stop (a decode ends at once, its program killed and reaped) and takes no further step. "Cannot
  // cancel a job that is already processing" for a job restored with a running status.
  base::Status cancel_job(const std::string& id);
  // At the program's end: the running job is cancelled as cancel_job cancels it, no job is claimed and no
  // worker run starts from now on, so the worker's run ends after its current step. Idempotent.
  void shutdown();
  bool stopping();
  // "Job not found", "Cannot delete a job that is still processing".
  base::Status delete_job(const std::string& id);
  void clear_finished();
  bool has_queued();
  FileTranscriptionQueueSnapshot snapshot();

  // The worker's reports. They change only a job the worker has claimed (a running one): a job that was
  // cancelled, deleted or finished stays as it is. Each emits, also when nothing changed.
  void set_stage(const std::string& id, FileTranscriptionStage stage, std::uint8_t progress);
  void complete_job(const std::string& id, const std::string& transcription,
                    const std::optional<std::string>& post_processed_text, std::optional<std::int64_t> history_entry_id,
                    std::int64_t duration_millis);
  void fail_job(const std::string& id, const std::string& error);  // emits, then persists

  void persist();
  void emit_snapshot();

  // The worker's hand-off. The first queued job in list order; then, after any wait, the claim, which
  // moves a job that is still queued to loading under the lock, so a cancel either happens before it (and
  // the job is skipped) or is refused after it.
  std::optional<std::string> first_queued_id();
  JobClaim claim_job(const std::string& id);
  // The end of a worker run: clears the flag, and starts a successor when a job arrived meanwhile, or emits
  // the final snapshot.
  void finish_worker_run();

  std::uint64_t next_id();
  const std::filesystem::path& store_path() const { return options_.store_path; }

 private:
  explicit FileTranscriptionQueueManager(FileTranscriptionQueueOptions options);
  void start_worker_if_idle();
  void forget_unreferenced(const std::vector<FileTranscriptionJob>& removed);

  FileTranscriptionQueueOptions options_;
  std::mutex lock_;  // guards jobs_, the running job, next_id_ and store_unreadable_
  std::vector<FileTranscriptionJob> jobs_;
  std::string running_id_;         // the job claimed last
  std::stop_source running_stop_;  // and its cancel
  std::uint64_t next_id_ = 1;
  bool store_unreadable_ = false;
  bool stopping_ = false;  // under lock_
  std::atomic<bool> is_processing_{false};
};

// The id that follows the restored ones: one more than the largest id that reads as an unsigned 64-bit
// decimal number ("+" allowed in front, digits only, no overflow); 1 when none does.
std::uint64_t next_id_after(const std::vector<FileTranscriptionJob>& jobs);

// `file_name` of a job: the path's last component, or the whole path when it has none.
std::string job_file_name(const std::string& file_path);

}  // namespace velmar::file_transcription
