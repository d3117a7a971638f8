// The queue's rules: which files it takes, which actions each status allows, the ids across restarts,
// the snapshots, and the hand-off to the worker.
#include "managers/file_transcription/file_transcription_queue.h"
#include "unit/file_transcription/queue_fixture.h"

#include "test_support/log_capture.h"

#include <gtest/gtest.h>

namespace velmar::file_transcription {
namespace {

using namespace test;
using Status = FileTranscriptionJobStatus;

TEST(FileTranscriptionQueue, EnqueueTakesExistingRegularFilesOnly) {
  QueueFixture f;
  auto queue = f.restore();
  auto a = f.audio("a.mp3");
  auto b = f.audio("b.wav");
  test_support::LogCapture log("velmar_lib::managers::file_transcription_queue");

  EXPECT_EQ(queue->enqueue({}).value(), std::vector<std::string>{});
  EXPECT_EQ(f.events->count(), 0u);
  EXPECT_EQ(f.workers_started, 0);

  // A folder, and the kernel's files that look regular (directly or through a link) are no audio files.
  std::filesystem::create_symlink("/proc/kmsg", f.dir.path() / "kmsg.wav");
  auto none = queue->enqueue({{(f.dir.path() / "gone.mp3").string(), false, false},
                              {f.dir.path().string(), false, false},
                              {"/proc/self/status", false, false},
                              {"/sys/kernel/uevent_seqnum", false, false},
                              {(f.dir.path() / "kmsg.wav").string(), false, false}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No valid audio files to transcribe");
  EXPECT_EQ(f.events->count(), 0u);

  auto ids = queue->enqueue(
      {{a, true, false}, {(f.dir.path() / "gone.mp3").string(), false, false}, {b, false, true}, {a, false, false}});
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(ids.value(), (std::vector<std::string>{"1", "2", "3"}));  // a skipped file uses no id
  EXPECT_NE(log.text().find("warning Skipping missing file for transcription: " + (f.dir.path() / "gone.mp3").string()),
            std::string::npos);
  EXPECT_EQ(f.events->count(), 1u);
  // The snapshot is sent before the worker starts.
  EXPECT_EQ(f.events->last()["is_processing"], false);
  EXPECT_EQ(f.workers_started, 1);
  EXPECT_EQ(f.allowed, (std::vector<std::string>{a, b, a}));

  auto jobs = queue->snapshot().jobs;
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].file_name, "a.mp3");
  EXPECT_EQ(jobs[0].created_at, f.now);
  EXPECT_TRUE(jobs[0].save_to_history);
  EXPECT_TRUE(jobs[1].paste_result);
  EXPECT_EQ(jobs[2].status, Status::Queued);
  EXPECT_TRUE(queue->snapshot().is_processing);

  // A second request while the worker runs starts none.
  ASSERT_TRUE(queue->enqueue({{b, false, false}}));
  EXPECT_EQ(f.workers_started, 1);
  EXPECT_FALSE(std::filesystem::exists(f.store()));  // queued jobs are never written

  // Every job in a snapshot carries the thirteen keys.
  auto job = f.events->last()["jobs"][0];
  EXPECT_EQ(job.size(), 13u);
  EXPECT_TRUE(job["transcription"].is_null());
}

TEST(FileTranscriptionQueue, ActionsByStatus) {
  struct Case {
    Status status;
    const char* cancel;  // "" = success
    bool cancel_changes;
    const char* remove;
  };
  const std::vector<Case> cases = {
      {Status::Queued, "", true, "Cannot delete a job that is still processing"},
      {Status::Loading, "Cannot cancel a job that is already processing", false,
       "Cannot delete a job that is still processing"},
      {Status::Saving, "Cannot cancel a job that is already processing", false,
       "Cannot delete a job that is still processing"},
      {Status::Completed, "", false, ""},
      {Status::Failed, "", false, ""},
      {Status::Cancelled, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(status_text(c.status)));
    QueueFixture f;
    auto job = finished_job("4", c.status);
    write_file(f.store(), render_job_store({job}).value());
    auto queue = f.restore();
    auto cancelled = queue->cancel_job("4");
    EXPECT_EQ(cancelled ? "" : cancelled.error(), std::string(c.cancel));
    auto after = queue->snapshot().jobs[0];
    if (c.cancel_changes) {
      EXPECT_EQ(after.status, Status::Cancelled);
      EXPECT_EQ(after.error, "Cancelled");
      EXPECT_EQ(after.progress, 0);
      EXPECT_EQ(f.events->count(), 1u);
      EXPECT_EQ(parse_job_store(read_file(f.store())).value().size(), 1u);
    } else {
      EXPECT_EQ(after, job);
      EXPECT_EQ(f.events->count(), 0u);
    }
    std::size_t before = f.events->count();
    auto removed = queue->delete_job("4");
    if (c.cancel_changes) {
      EXPECT_TRUE(removed);  // cancelled first, so it can go now
    } else {
      EXPECT_EQ(removed ? "" : removed.error(), std::string(c.remove));
    }
    if (removed) {
      EXPECT_EQ(f.events->count(), before + 1);
      EXPECT_EQ(read_file(f.store()), "[]");
      EXPECT_EQ(f.forgotten, std::vector<std::string>{job.file_path});
    }
    EXPECT_EQ(queue->cancel_job("99").error(), "Job not found");
    EXPECT_EQ(queue->delete_job("99").error(), "Job not found");
  }
}

TEST(FileTranscriptionQueue, ClearFinishedKeepsTheRestInOrderAndAlwaysWrites) {
  QueueFixture f;
  write_file(f.store(), render_job_store({finished_job("1", Status::Completed), finished_job("2", Status::Queued),
                                          finished_job("3", Status::Failed), finished_job("4", Status::Transcribing),
                                          finished_job("5", Status::Cancelled)})
                            .value());
  auto queue = f.restore();
  queue->clear_finished();
  auto jobs = queue->snapshot().jobs;
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].id, "2");
  EXPECT_EQ(jobs[1].id, "4");
  EXPECT_EQ(read_file(f.store()), "[]");
  EXPECT_EQ(f.events->count(), 1u);
  std::filesystem::remove(f.store());
  queue->clear_finished();  // nothing removed: still written and sent
  EXPECT_EQ(read_file(f.store()), "[]");
  EXPECT_EQ(f.events->count(), 2u);
}

TEST(FileTranscriptionQueue, RestoredIdsSetTheNextId) {
  struct Case {
    std::vector<std::string> ids;
    std::uint64_t next;
  };
  const std::vector<Case> cases = {
      {{}, 1},
      {{"2", "5"}, 6},
      {{"3", "7", "x9"}, 8},
      {{"x", ""}, 1},
      {{"+12"}, 13},
      {{"1+2", "-4", " 3"}, 1},
      {{"18446744073709551616"}, 1},  // beyond 64 bits: ignored
      {{"18446744073709551614"}, 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    std::vector<FileTranscriptionJob> jobs;
    for (const auto& id : c.ids) jobs.push_back(finished_job(id, Status::Completed));
    EXPECT_EQ(next_id_after(jobs), c.next) << testing::PrintToString(c.ids);
  }
  QueueFixture f;
  write_file(f.store(),
             render_job_store({finished_job("2", Status::Completed), finished_job("5", Status::Failed)}).value());
  auto queue = f.restore();
  EXPECT_EQ(queue->enqueue({{f.audio("a.mp3"), false, false}}).value(), std::vector<std::string>{"6"});
  EXPECT_EQ(f.workers_started, 1);
}

TEST(FileTranscriptionQueue, RestoreStartsNoWorkerEvenForAQueuedJob) {
  QueueFixture f;
  write_file(f.store(), render_job_store({finished_job("1", Status::Queued)}).value());
  auto queue = f.restore();
  EXPECT_EQ(f.workers_started, 0);
  EXPECT_FALSE(queue->snapshot().is_processing);
  EXPECT_TRUE(queue->has_queued());
}

TEST(FileTranscriptionQueue, AJobCancelledBeforeTheClaimIsNeverResurrected) {
  QueueFixture f;
  auto queue = f.restore();
  auto ids = queue->enqueue({{f.audio("a.mp3"), false, false}, {f.audio("b.mp3"), false, false}}).value();
  // The worker has seen job 1 as the first queued one and waits (a dictation records) ...
  ASSERT_EQ(queue->first_queued_id(), "1");
  // ... while the user cancels it.
  ASSERT_TRUE(queue->cancel_job("1"));
  EXPECT_EQ(queue->claim_job("1").outcome, ClaimOutcome::not_queued);
  // Late reports for it change nothing.
  queue->set_stage("1", FileTranscriptionStage::Loading, 5);
  queue->complete_job("1", "text", std::nullopt, std::nullopt, 10);
  queue->fail_job("1", "boom");
  auto job = queue->snapshot().jobs[0];
  EXPECT_EQ(job.status, Status::Cancelled);
  EXPECT_EQ(job.error, "Cancelled");

  // A claimed job is running: a cancel tells its run to stop, and its later reports change nothing.
  auto claim = queue->claim_job("2");
  ASSERT_EQ(claim.outcome, ClaimOutcome::claimed);
  EXPECT_EQ(claim.job.status, Status::Loading);
  EXPECT_FALSE(claim.stop.stop_requested());
  ASSERT_TRUE(queue->cancel_job("2"));
  EXPECT_TRUE(claim.stop.stop_requested());
  queue->fail_job("2", "Cancelled");
  EXPECT_EQ(queue->snapshot().jobs[1].status, Status::Cancelled);
  EXPECT_EQ(queue->claim_job("2").outcome, ClaimOutcome::not_queued);
  EXPECT_EQ(queue->claim_job("77").outcome, ClaimOutcome::gone);
}

TEST(FileTranscriptionQueue, WorkerEndHandsOverToASuccessorOrSendsTheLastSnapshot) {
  QueueFixture f;
  auto queue = f.restore();
  ASSERT_TRUE(queue->enqueue({{f.audio("a.mp3"), false, false}}));
  ASSERT_EQ(f.workers_started, 1);
  ASSERT_EQ(queue->claim_job("1").outcome, ClaimOutcome::claimed);
  queue->complete_job("1", "text", std::nullopt, std::nullopt, 10);
  // A job queued just as the worker ends: the ending worker starts a successor and sends nothing.
  ASSERT_TRUE(queue->enqueue({{f.audio("b.mp3"), false, false}}));
  EXPECT_EQ(f.workers_started, 1);
  auto sent = f.events->count();
  queue->finish_worker_run();
  EXPECT_EQ(f.workers_started, 2);
  EXPECT_EQ(f.events->count(), sent);
  EXPECT_TRUE(queue->snapshot().is_processing);
  // With nothing queued the run ends with a snapshot showing the worker gone.
  ASSERT_EQ(queue->claim_job("2").outcome, ClaimOutcome::claimed);
  queue->fail_job("2", "Failed to load audio file: x");
  queue->finish_worker_run();
  EXPECT_EQ(f.workers_started, 2);
  EXPECT_EQ(f.events->last()["is_processing"], false);
  auto jobs = queue->snapshot().jobs;
  EXPECT_EQ(jobs[0].progress, 100);
  EXPECT_EQ(jobs[1].progress, 0);
  EXPECT_EQ(jobs[1].status, Status::Failed);
}

// At the program's end the running job is stopped and cancelled, the jobs behind it are not taken up, and
// no worker run starts: the end of the runtime never waits for a whole queue.
TEST(FileTranscriptionQueue, ShutdownStopsTheRunningJobAndStartsNothing) {
  QueueFixture f;
  auto queue = f.restore();
  ASSERT_TRUE(queue->enqueue({{f.audio("a.mp3"), false, false}, {f.audio("b.mp3"), false, false}}));
  auto claim = queue->claim_job("1");
  ASSERT_EQ(claim.outcome, ClaimOutcome::claimed);
  queue->shutdown();
  EXPECT_TRUE(claim.stop.stop_requested());
  EXPECT_TRUE(queue->stopping());
  queue->fail_job("1", "Transcription stopped");
  EXPECT_EQ(queue->snapshot().jobs[0].status, Status::Cancelled);
  EXPECT_EQ(queue->first_queued_id(), std::nullopt);
  EXPECT_EQ(queue->claim_job("2").outcome, ClaimOutcome::not_queued);
  queue->finish_worker_run();
  ASSERT_TRUE(queue->enqueue({{f.audio("c.mp3"), false, false}}));
  EXPECT_EQ(f.workers_started, 1);
  EXPECT_EQ(queue->snapshot().jobs[1].status, Status::Queued);
}

}  // namespace
}  // namespace velmar::file_transcription
