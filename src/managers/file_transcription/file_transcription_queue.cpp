/*
 * Holds the list of transcription jobs and moves each one from queued through running to finished,
 * while telling listeners and the store about it. lock_ guards the list, the id counter, the
 * stopping flag and the running job's id and stop source; is_processing_ is atomic and lets one
 * worker run at a time. A worker asks for first_queued_id, takes the job with claim_job, reports
 * through set_stage and complete_job or fail_job, and ends with finish_worker_run. Methods that
 * change the list leave their locked block before calling persist or emit_snapshot, because both
 * take lock_ themselves.
 */
#include "managers/file_transcription/file_transcription_queue.h"

#include "managers/file_transcription/job_store.h"
#include "managers/file_transcription/kernel_files.h"
#include "base/log.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace velmar::file_transcription {
namespace {

auto log() { return base::log::get("velmar_lib::managers::file_transcription_queue"); }

// Accepts decimal digits with at most one leading "+"; an empty text, a sign alone or any other
// character gives nullopt.
std::optional<std::uint64_t> read_unsigned_id(const std::string& id) {
  std::string_view digits = id;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With ten times 1844674407370955161
    // already read, a last digit 5 just fits and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// The error_code overload makes an unreachable path count as not regular instead of throwing.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec) && !on_kernel_file_system(path);
}

}  // namespace

// Ids that are not numbers are passed over: "7", "x" and "+12" give 13, and an empty list gives 1.
std::uint64_t next_id_after(const std::vector<FileTranscriptionJob>& jobs) {
  std::optional<std::uint64_t> largest;
  for (const auto& job : jobs)
    if (auto id = read_unsigned_id(job.id)) largest = std::max(largest.value_or(0), *id);
  if (!largest || *largest == std::numeric_limits<std::uint64_t>::max()) return 1;
  return *largest + 1;
}

// "/music/a.wav" gives "a.wav"; a path ending in a slash has no file name and is shown whole.
std::string job_file_name(const std::string& file_path) {
  auto name = std::filesystem::path(file_path).filename().string();
  if (name.empty() || name == "." || name == "..") return file_path;
  return name;
}

FileTranscriptionQueueManager::FileTranscriptionQueueManager(FileTranscriptionQueueOptions options)
    : options_(std::move(options)) {
  // The default clock counts whole seconds since the Unix epoch.
  if (!options_.clock)
    options_.clock = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
}

// Creates the manager under a shared_ptr, which start_worker_if_idle needs for shared_from_this.
// Restoring does not start a worker.
std::shared_ptr<FileTranscriptionQueueManager> FileTranscriptionQueueManager::restore(
    FileTranscriptionQueueOptions options) {
  std::shared_ptr<FileTranscriptionQueueManager> manager(new FileTranscriptionQueueManager(std::move(options)));
  auto contents = read_job_store(manager->options_.store_path);
  if (contents.unreadable) {
    // Kept as it is until the next write, which first moves it aside.
    manager->store_unreadable_ = true;
    log()->warn("Failed to parse file transcriptions store: {}",
                contents.problem.empty() ? "the file could not be read" : contents.problem);
  }
  manager->jobs_ = std::move(contents.jobs);
  // Must follow the line above, so that new ids continue after the restored ones.
  manager->next_id_ = next_id_after(manager->jobs_);
  if (manager->options_.allow_file)
    for (const auto& job : manager->jobs_) manager->options_.allow_file(job.file_path);
  return manager;
}

base::Result<std::vector<std::string>> FileTranscriptionQueueManager::enqueue(
    const std::vector<EnqueueFileTranscriptionItem>& items) {
  std::vector<std::string> ids;
  // An empty request succeeds with no ids, unlike a request whose files were all skipped, which is
  // an error.
  if (items.empty()) return ids;
  std::vector<std::string> accepted_paths;
  {
    std::lock_guard guard(lock_);
    for (const auto& item : items) {
      if (!is_regular_file(item.file_path)) {
        log()->warn("Skipping missing file for transcription: {}", item.file_path);
        continue;
      }
      FileTranscriptionJob job;
      // Taken under the lock, so ids are unique within the run. A skipped file uses none: with
      // next_id_ at 5, a good, a missing and a good file get "5" and "6".
      job.id = std::to_string(next_id_++);
      job.file_path = item.file_path;
      job.file_name = job_file_name(item.file_path);
      job.status = FileTranscriptionJobStatus::Queued;
      job.save_to_history = item.save_to_history;
      job.paste_result = item.paste_result;
      job.created_at = options_.clock();
      ids.push_back(job.id);
      accepted_paths.push_back(job.file_path);
      jobs_.push_back(std::move(job));
    }
  }
  if (ids.empty()) return base::err("No valid audio files to transcribe");
  // Paths are allowed before this call's snapshot announces the jobs, so a listener that opens a
  // file at once finds it allowed.
  if (options_.allow_file)
    for (const auto& path : accepted_paths) options_.allow_file(path);
  emit_snapshot();
  start_worker_if_idle();
  return ids;
}

// Only the first call acts. Once stopping_ is set, no worker is started and no queued job is
// handed out, while the running job is asked to stop.
void FileTranscriptionQueueManager::shutdown() {
  std::string running;
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    stopping_ = true;
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.id == running_id_; });
    // running_id_ keeps naming the last claimed job after it has ended, so the status is checked
    // too.
    if (it != jobs_.end() && is_running(it->status)) running = running_id_;
  }
  // Called outside the lock, which cancel_job takes again. The job may have finished in between,
  // which cancel_job accepts, so the result does not matter.
  if (!running.empty()) (void)cancel_job(running);
}

bool FileTranscriptionQueueManager::stopping() {
  std::lock_guard guard(lock_);
  return stopping_;
}

void FileTranscriptionQueueManager::start_worker_if_idle() {
  if (stopping()) return;
  bool idle = false;
  // The exchange succeeds for one caller only, so two simultaneous enqueues start a single worker.
  if (is_processing_.compare_exchange_strong(idle, true) && options_.start_worker)
    options_.start_worker(shared_from_this());
}

// A queued job is simply marked. A running one is marked at once, before its work has really
// ended; the worker's later reports are then ignored because the status is no longer a running
// one.
base::Status FileTranscriptionQueueManager::cancel_job(const std::string& id) {
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.id == id; });
    if (it == jobs_.end()) return base::err("Job not found");
    // Cancelling a finished job succeeds and changes nothing, so a completed result is kept.
    if (is_finished(it->status)) return base::ok_status();
    // Only the worker's own job can be stopped; one restored with a running status has no run to stop.
    if (is_running(it->status)) {
      if (running_id_ != id) return base::err("Cannot cancel a job that is already processing");
      running_stop_.request_stop();
    }
    it->status = FileTranscriptionJobStatus::Cancelled;
    it->progress = 0;
    it->error = "Cancelled";
  }
  persist();
  emit_snapshot();
  return base::ok_status();
}

// Call it after the jobs have left the list, or they would count as users of their own paths. If
// one file was added twice and one job is deleted, the path stays allowed for the other.
void FileTranscriptionQueueManager::forget_unreferenced(const std::vector<FileTranscriptionJob>& removed) {
  if (!options_.forget_file) return;
  for (const auto& gone : removed) {
    bool still_used = false;
    {
      std::lock_guard guard(lock_);
      still_used =
          std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.file_path == gone.file_path; });
    }
    // Called without the lock, so the callback may use the queue.
    if (!still_used) options_.forget_file(gone.file_path);
  }
}

base::Status FileTranscriptionQueueManager::delete_job(const std::string& id) {
  std::vector<FileTranscriptionJob> removed;
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.id == id; });
    if (it == jobs_.end()) return base::err("Job not found");
    if (!is_finished(it->status)) return base::err("Cannot delete a job that is still processing");
    // Moved out before the erase, because forget_unreferenced needs the path afterwards.
    removed.push_back(std::move(*it));
    jobs_.erase(it);
  }
  persist();
  emit_snapshot();
  forget_unreferenced(removed);
  return base::ok_status();
}

void FileTranscriptionQueueManager::clear_finished() {
  std::vector<FileTranscriptionJob> removed;
  {
    std::lock_guard guard(lock_);
    // Unfinished jobs move to the front in their old order: queued A, failed B, loading C becomes
    // A, C, then B, and everything from `kept` on is removed.
    auto kept = std::stable_partition(jobs_.begin(), jobs_.end(), [](const auto& j) { return !is_finished(j.status); });
    removed.assign(std::make_move_iterator(kept), std::make_move_iterator(jobs_.end()));
    jobs_.erase(kept, jobs_.end());
  }
  persist();
  emit_snapshot();
  forget_unreferenced(removed);
}

bool FileTranscriptionQueueManager::has_queued() {
  std::lock_guard guard(lock_);
  return std::any_of(jobs_.begin(), jobs_.end(),
                     [](const auto& j) { return j.status == FileTranscriptionJobStatus::Queued; });
}

// Returns a copy, so callers can read it without the lock while the queue goes on.
FileTranscriptionQueueSnapshot FileTranscriptionQueueManager::snapshot() {
  std::lock_guard guard(lock_);
  return {jobs_, is_processing_.load()};
}

std::uint64_t FileTranscriptionQueueManager::next_id() {
  std::lock_guard guard(lock_);
  return next_id_;
}

void FileTranscriptionQueueManager::set_stage(const std::string& id, FileTranscriptionStage stage,
                                              std::uint8_t progress) {
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.id == id; });
    // Progress may arrive after a cancel; this test keeps it from bringing the job back to a
    // running status.
    if (it != jobs_.end() && is_running(it->status)) {
      it->status = status_of(stage);
      it->progress = progress;
      it->error.reset();
    }
  }
  emit_snapshot();
}

void FileTranscriptionQueueManager::complete_job(const std::string& id, const std::string& transcription,
                                                 const std::optional<std::string>& post_processed_text,
                                                 std::optional<std::int64_t> history_entry_id,
                                                 std::int64_t duration_millis) {
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.id == id; });
    // If a cancel came first, it stands and the late result is dropped.
    if (it != jobs_.end() && is_running(it->status)) {
      it->status = FileTranscriptionJobStatus::Completed;
      it->progress = 100;
      it->duration_millis = duration_millis;
      it->transcription = transcription;
      it->post_processed_text = post_processed_text;
      it->history_entry_id = history_entry_id;
      it->error.reset();
    }
  }
  emit_snapshot();
}

void FileTranscriptionQueueManager::fail_job(const std::string& id, const std::string& error) {
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.id == id; });
    // The same rule as for completion: a cancelled job keeps "Cancelled" and not the error its
    // stopped run returns.
    if (it != jobs_.end() && is_running(it->status)) {
      it->status = FileTranscriptionJobStatus::Failed;
      it->progress = 0;
      it->error = error;
    }
  }
  emit_snapshot();
  persist();
}

// Writes finished jobs only, so queued and running ones are not in the file. The lock is held
// through the write, so two calls cannot overlap and an older list cannot replace a newer one.
void FileTranscriptionQueueManager::persist() {
  std::lock_guard guard(lock_);
  std::vector<FileTranscriptionJob> finished;
  for (const auto& job : jobs_)
    if (is_finished(job.status)) finished.push_back(job);
  auto text = render_job_store(finished);
  if (!text) {
    log()->error("Failed to serialize file transcriptions: {}", text.error());
    return;
  }
  // Cleared only after the move has worked, so a failed move is tried again at the next persist
  // and the old file stays in place until then.
  if (store_unreadable_) {
    auto aside = set_aside_job_store(options_.store_path);
    if (!aside) {
      // Never replace data that could not be read and could not be kept.
      log()->error("Failed to persist file transcriptions: the unreadable store could not be moved aside: {}",
                   aside.error());
      return;
    }
    log()->warn("Kept the unreadable file transcriptions store as {}", aside.value().string());
    store_unreadable_ = false;
  }
  if (auto written = write_job_store(options_.store_path, text.value()); !written)
    log()->error("Failed to persist file transcriptions: {}", written.error());
}

// The lock covers only the copying in snapshot(), not the sending. A listener's exception is
// logged and does not break the queue operation that caused it.
void FileTranscriptionQueueManager::emit_snapshot() {
  auto payload = snapshot_json(snapshot());
  if (!options_.events) return;
  try {
    options_.events->emit(kQueueSnapshotEvent, payload);
  } catch (const std::exception& e) {
    log()->error("Failed to emit file transcription queue snapshot: {}", e.what());
  }
}

// New jobs are appended, so the first match is the one that has waited longest.
std::optional<std::string> FileTranscriptionQueueManager::first_queued_id() {
  std::lock_guard guard(lock_);
  if (stopping_) return std::nullopt;
  for (const auto& job : jobs_)
    if (job.status == FileTranscriptionJobStatus::Queued) return job.id;
  return std::nullopt;
}

// Checks the status again, since the job may have been cancelled or deleted after first_queued_id
// named it. The worker gets a copy of the job and a token, not a reference into the list.
JobClaim FileTranscriptionQueueManager::claim_job(const std::string& id) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.id == id; });
  if (it == jobs_.end()) return {ClaimOutcome::gone, {}};
  if (stopping_ || it->status != FileTranscriptionJobStatus::Queued) return {ClaimOutcome::not_queued, {}};
  it->status = FileTranscriptionJobStatus::Loading;
  running_id_ = id;
  // A stop request cannot be taken back, so each run needs a new source; a reused one would cancel
  // the next job straight away.
  running_stop_ = std::stop_source();
  return {ClaimOutcome::claimed, *it, running_stop_.get_token()};
}

void FileTranscriptionQueueManager::finish_worker_run() {
  // The flag must drop before the queue is checked. A job added while it was still true started no
  // worker, and the check below finds it; one added later can start a worker itself, and the
  // exchange settles who does.
  is_processing_.store(false);
  if (has_queued()) {
    start_worker_if_idle();
    return;
  }
  // Sent after the flag has dropped, so listeners learn that processing has ended.
  emit_snapshot();
}

}  // namespace velmar::file_transcription
