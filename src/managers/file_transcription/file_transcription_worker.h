#pragma once
// The background worker of the queue: takes queued jobs one at a time in list order, holds each back while a
// dictation records, runs it through the pipeline and finishes it. At most one runs at a time; the queue
// starts it (FileTranscriptionQueueOptions::start_worker).
#include "managers/file_transcription/file_transcription_pipeline.h"
#include "managers/file_transcription/file_transcription_queue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmar::file_transcription {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// One job's progress: passes a report on to set_stage unless it would only flood the pages. A lower
// percentage is dropped; a rise of exactly one within 200 ms of the last passed report is dropped; the same
// percentage (a stage change) and larger steps pass at once.
class JobProgressReporter {
 public:
  JobProgressReporter(std::shared_ptr<FileTranscriptionQueueManager> queue, std::string job_id, SteadyClock clock = {});
  void report_job_progress(FileTranscriptionStage stage, std::uint8_t percent);

 private:
  std::shared_ptr<FileTranscriptionQueueManager> queue_;
  std::string job_id_;
  SteadyClock clock_;
  std::mutex lock_;  // taken before the queue's lock, never after it
  std::uint8_t last_percent_ = 0;
  std::chrono::steady_clock::time_point last_push_;
};

struct FileTranscriptionWorkerServices {
  FileTranscriptionPipelineServices pipeline;
  // AudioRecordingManager::is_recording; a dictation that records holds the next job back.
  std::function<bool()> is_recording;
  std::function<void(std::chrono::milliseconds)> sleep;
  SteadyClock clock;
};

// Runs until no job is queued, on the calling thread.
void run_file_transcription_worker(const std::shared_ptr<FileTranscriptionQueueManager>& queue,
                                   const FileTranscriptionWorkerServices& services);

}  // namespace velmar::file_transcription
