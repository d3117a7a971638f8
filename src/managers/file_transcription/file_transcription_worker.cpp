/*
 * Drains the queue on the calling thread: picks the first queued id, waits out a recording, claims
 * the job, runs the pipeline, then hands the text or the error back to the queue. Progress takes a
 * side path, from the pipeline through a reporter made for each job to set_stage. An id is only a
 * hint until claim_job confirms it, since the job may be cancelled or deleted during the wait.
 */
#include "managers/file_transcription/file_transcription_worker.h"

#include "base/log.h"

#include <thread>

namespace velmar::file_transcription {
namespace {

auto log() { return base::log::get("velmar_lib::managers::file_transcription_queue"); }

constexpr std::chrono::milliseconds kRecordingPoll{250};
constexpr std::chrono::milliseconds kSingleStepInterval{200};

}  // namespace

JobProgressReporter::JobProgressReporter(std::shared_ptr<FileTranscriptionQueueManager> queue, std::string job_id,
                                         SteadyClock clock)
    : queue_(std::move(queue)), job_id_(std::move(job_id)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  // Backdated by a second so that a first report of 1 percent is not held to the 200 ms interval.
  last_push_ = clock_() - std::chrono::seconds(1);
}

void JobProgressReporter::report_job_progress(FileTranscriptionStage stage, std::uint8_t percent) {
  std::lock_guard guard(lock_);
  if (percent < last_percent_) return;
  auto now = clock_();
  auto elapsed = now > last_push_ ? now - last_push_ : std::chrono::steady_clock::duration::zero();
  // With 40 passed last, 41 after 150 ms is dropped and last_percent_ stays 40, so a following 42
  // counts as a step of two and passes at once.
  if (percent - last_percent_ == 1 && elapsed < kSingleStepInterval) return;
  last_percent_ = percent;
  last_push_ = now;
  queue_->set_stage(job_id_, stage, percent);
}

void run_file_transcription_worker(const std::shared_ptr<FileTranscriptionQueueManager>& queue,
                                   const FileTranscriptionWorkerServices& services) {
  auto sleep = services.sleep ? services.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  while (auto id = queue->first_queued_id()) {
    while (services.is_recording && services.is_recording() && !queue->stopping()) sleep(kRecordingPoll);
    auto claim = queue->claim_job(*id);
    if (claim.outcome == ClaimOutcome::gone) {
      log()->warn("File transcription job {} failed: {}", *id, "Job not found");
      continue;
    }
    if (claim.outcome == ClaimOutcome::not_queued) continue;  // cancelled while the dictation recorded

    const FileTranscriptionJob& job = claim.job;
    auto reporter = std::make_shared<JobProgressReporter>(queue, job.id, services.clock);
    FileProgress progress = [reporter](FileTranscriptionStage stage, std::uint8_t p) {
      reporter->report_job_progress(stage, p);
    };
    base::Result<FileTranscriptionOutcome> outcome = base::err("");
    try {
      // The claim's stop token lets a cancel reach the running pipeline.
      outcome = run_file_transcription_pipeline(services.pipeline, job.file_path,
                                                {job.save_to_history, job.paste_result}, progress, claim.stop);
    } catch (const std::exception& e) {
      outcome = base::err(std::string("File transcription failed: ") + e.what());
    }
    if (!outcome) {
      queue->fail_job(job.id, outcome.error());  // a job cancelled meanwhile stays cancelled
      continue;
    }
    const auto& done = outcome.value();
    queue->complete_job(job.id, done.transcription, done.post_processed_text, done.history_entry_id,
                        done.duration_millis);
    // fail_job persists by itself; a completed job is written to the store here.
    queue->persist();
    log()->info("Completed file transcription job {} for {}", job.id, job.file_name);
  }
  queue->finish_worker_run();
}

}  // namespace velmar::file_transcription
