// The worker and the pipeline with a fake engine, decoder and output over a real history database: the
// stage and progress sequence the pages see, the errors, the recording copies and the paste.
#include "managers/file_transcription/file_transcription_pipeline.h"
#include "managers/file_transcription/file_transcription_worker.h"
#include "audio_toolkit/wav_file.h"
#include "managers/history/history_manager.h"
#include "unit/file_transcription/queue_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace velmar::file_transcription {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Stage = FileTranscriptionStage;

// A scripted engine whose fields choose how a recognition ends. They are tested in a fixed order:
// an exception, then lack of memory, then waiting for the stop, then an error, and the text only
// if none of these is set. The two atomic flags are the ones that the test and the worker touch
// while both are running.
struct FakeEngine : FileTranscriptionEngine {
  std::string text = "hello world";
  std::optional<std::string> error;
  // Passed on together with `error`, so a test can make the engine report a certain kind of
  // failure, not just a message.
  base::ErrorKind error_kind;
  bool throws = false;
  bool out_of_memory = false;
  std::uint64_t reserve = 0;  // bytes the engine takes beside the audio
  int loads = 0;
  std::size_t heard = 0;
  std::atomic<bool> until_stopped{false};  // recognises until the stop is requested (bounded, so a failure cannot hang)
  // Tells the test that the recognition has begun, so that its cancel hits a running step and not
  // a waiting job.
  std::atomic<bool> recognising{false};
  void initiate_model_load() override { ++loads; }
  std::uint64_t memory_to_reserve() override { return reserve; }
  base::Result<std::string> transcribe(std::vector<float> samples, std::optional<Progress> progress,
                                       std::stop_token stop) override {
    heard = samples.size();
    if (throws) throw std::runtime_error("engine blew up");
    if (out_of_memory) throw std::bad_alloc();
    if (until_stopped) {
      recognising = true;
      // At most 3000 waits of 10 ms, about 30 seconds.
      for (int i = 0; i < 3000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
      // The engine words its cancellation differently from the queue. The job must still end with
      // the plain text "Cancelled", so this message must not reach it.
      return base::err(stop.stop_requested() ? "Whisper transcription failed: Cancelled" : "never cancelled");
    }
    // The callback is optional and is called only if one was given. The first value, 30, is where
    // the fake decoder stops, so the percentages continue without a step back.
    if (progress)
      for (std::uint8_t p : {30, 50, 85}) (*progress)(p);
    if (error) return base::err(*error, error_kind);
    return text;
  }
};

// Records what it is asked to do, so a test can see both the texts and the calls that did not
// happen.
struct FakeOutput : FileTranscriptionOutput {
  std::vector<std::pair<std::string, bool>> processed;
  std::vector<std::string> pasted;
  std::optional<std::string> paste_refused;
  PostProcessedTranscription post_process_transcription(const std::string& text, bool post_process) override {
    // Noted before the flag is looked at, so a call made with post-processing switched off shows
    // up too.
    processed.emplace_back(text, post_process);
    if (!post_process) return {text, std::nullopt, std::nullopt};
    return {"Rewritten: " + text, "Rewritten: " + text, "Fix it"};
  }
  base::Status paste_file_result(const std::string& text) override {
    // A refused paste leaves no trace in `pasted`; the list holds only texts that were accepted.
    if (paste_refused) return base::err(*paste_refused);
    pasted.push_back(text);
    return base::ok_status();
  }
};

// Builds the services for a worker or a bare pipeline around one set of fakes. The callbacks
// capture `this`, so the fixture has to outlive them, and changes to `post_process`, `samples` or
// the clocks take effect even after the services were made. The engine and output pointers are
// copied at that moment.
struct PipelineFixture : QueueFixture {
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>();
  std::shared_ptr<history::HistoryManager> history;
  bool post_process = false;
  std::size_t samples = 16000;
  std::chrono::steady_clock::time_point clock_now{};

  PipelineFixture() {
    history::HistoryManagerOptions options;
    options.data_dir = dir.path();
    options.settings = [] { return history::HistorySettings{100, settings::RecordingRetentionPeriod::Never}; };
    // The history and the pipeline read the same fixed time, which makes the names of the
    // recording copies predictable.
    options.clock = [this] { return now; };
    history = history::HistoryManager::create(std::move(options)).value();
  }

  FileTranscriptionPipelineServices services() {
    FileTranscriptionPipelineServices s;
    s.engine = engine;
    s.output = output;
    s.history = history;
    s.post_process_enabled = [this] { return post_process; };
    s.clock = [this] { return now; };
    // Replaces the audio loader. Only the existence of the file matters, not its content, so the
    // files made by `audio` need not hold real sound; the result has as many samples as the test
    // set.
    s.decode = [this](const std::filesystem::path& path, const audio_toolkit::LoaderProgress& progress,
                      const audio_toolkit::DecodeLimits&) -> base::Result<std::vector<float>> {
      if (!std::filesystem::exists(path)) return base::err("Failed to open audio file: \"" + path.string() + "\"");
      if (progress)
        for (std::uint8_t p : {5, 12, 27, 30}) progress(p);
      // Returned in full whatever the limits say. Tests of the length limit therefore remove this
      // decoder and use the real loader.
      return std::vector<float>(samples, 0.25f);
    };
    return s;
  }

  FileTranscriptionWorkerServices worker(std::function<bool()> recording = {}) {
    FileTranscriptionWorkerServices w;
    w.pipeline = services();
    w.is_recording = std::move(recording);
    // Waiting costs no real time, so a loop that waits for a dictation to end runs straight
    // through.
    w.sleep = [](std::chrono::milliseconds) {};
    // This clock stands still unless a test moves it. The time rule of the progress reporter thus
    // lets no small step through by chance, and the sequence does not depend on the speed of the
    // machine.
    w.clock = [this] { return clock_now; };
    return w;
  }

  // (status, progress) of job `id` in every snapshot sent.
  std::vector<std::pair<std::string, int>> sequence(const std::string& id) {
    std::vector<std::pair<std::string, int>> out;
    // The list of snapshots is shared with whatever thread sends them, so it is read under its
    // lock.
    std::lock_guard guard(events->lock);
    for (const auto& s : events->snapshots)
      for (const auto& job : s["jobs"])
        if (job["id"] == id) out.emplace_back(job["status"], job["progress"]);
    return out;
  }
};

// Follows one job through every stage, with saving, post-processing and pasting all requested, and
// then compares the queue, the history, the recording and the store with each other.
TEST(FileTranscriptionWorker, StagesAndProgressOfASavedJob) {
  PipelineFixture f;
  f.post_process = true;
  auto queue = f.restore();
  auto file = f.audio("talk.mp3");
  ASSERT_TRUE(queue->enqueue({{file, true, true}}));
  // Runs on the test's own thread and returns when the queue has no more work, so the checks after
  // it need no waiting.
  run_file_transcription_worker(f.started_for, f.worker());

  using P = std::pair<std::string, int>;
  // Each pair is one snapshot, and repeats are part of what is expected. Loading ends at 30 and
  // transcribing begins at 30: a change of stage is sent even when the percentage stays the same.
  EXPECT_EQ(f.sequence("1"), (std::vector<P>{{"queued", 0},
                                             {"loading", 5},
                                             {"loading", 5},
                                             {"loading", 12},
                                             {"loading", 27},
                                             {"loading", 30},
                                             {"transcribing", 30},
                                             {"transcribing", 50},
                                             {"transcribing", 85},
                                             {"transcribing", 85},
                                             {"post_processing", 85},
                                             {"post_processing", 95},
                                             {"saving", 95},
                                             {"saving", 99},
                                             {"completed", 100},
                                             {"completed", 100}}));
  EXPECT_EQ(f.events->last()["is_processing"], false);
  auto job = queue->snapshot().jobs[0];
  // The recognised text and the rewritten one are kept side by side. The paste below uses the
  // rewritten one.
  EXPECT_EQ(job.transcription, "hello world");
  EXPECT_EQ(job.post_processed_text, "Rewritten: hello world");
  // 16000 samples at 16 kHz last 1000 ms.
  EXPECT_EQ(job.duration_millis, 1000);
  ASSERT_TRUE(job.history_entry_id);
  EXPECT_EQ(f.engine->loads, 1);
  EXPECT_EQ(f.output->pasted, std::vector<std::string>{"Rewritten: hello world"});

  auto entry = f.history->get_entry_by_id(*job.history_entry_id).value();
  ASSERT_TRUE(entry);
  // The number in the name is the fixture's fixed time in seconds.
  EXPECT_EQ(entry->file_name, "velmar-upload-1700000000.wav");
  EXPECT_EQ(entry->transcription_text, "hello world");
  EXPECT_TRUE(entry->post_process_requested);
  EXPECT_EQ(entry->post_process_prompt, "Fix it");
  // A WAV header of 44 bytes and 16000 samples of 2 bytes, 32000 bytes, so the copy holds all of
  // the audio.
  EXPECT_EQ(std::filesystem::file_size(f.history->recordings_dir() / entry->file_name), 44u + 32000u);
  // The finished job is in the store.
  auto stored = parse_job_store(read_file(f.store())).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], job);
}

TEST(FileTranscriptionWorker, WithoutHistoryThePipelineSkipsSavingAndPostProcessingIsStillReported) {
  PipelineFixture f;
  auto queue = f.restore();
  ASSERT_TRUE(queue->enqueue({{f.audio("talk.mp3"), false, false}}));
  run_file_transcription_worker(f.started_for, f.worker());
  auto seq = f.sequence("1");
  // Guards the indexing below: with fewer than three entries, the unsigned subtraction would wrap
  // around to a huge index.
  ASSERT_GE(seq.size(), 3u);
  // Post-processing at 95 is followed directly by completion, with no saving stage between them.
  EXPECT_EQ(seq[seq.size() - 3], (std::pair<std::string, int>{"post_processing", 95}));
  EXPECT_EQ(seq[seq.size() - 2], (std::pair<std::string, int>{"completed", 100}));
  auto job = queue->snapshot().jobs[0];
  EXPECT_FALSE(job.history_entry_id);
  EXPECT_FALSE(job.post_processed_text);
  EXPECT_TRUE(std::filesystem::is_empty(f.history->recordings_dir()));
  EXPECT_TRUE(f.output->pasted.empty());
  // The output is asked once even though post-processing is off; it gets the flag as false and
  // hands the text back unchanged.
  EXPECT_EQ(f.output->processed, (std::vector<std::pair<std::string, bool>>{{"hello world", false}}));
}

TEST(FileTranscriptionWorker, AJobCancelledWhileADictationRecordsIsSkippedAndTheNextOneRuns) {
  PipelineFixture f;
  auto queue = f.restore();
  ASSERT_TRUE(queue->enqueue({{f.audio("a.mp3"), false, false}, {f.audio("b.mp3"), false, false}}));
  int asked = 0;
  // The answers are true, true, false. The first makes the worker wait; during the second the job
  // is cancelled and the worker waits once more; the third ends the wait. That gives the two
  // sleeps expected below.
  auto services = f.worker([&] {
    if (++asked == 2) {
      EXPECT_TRUE(queue->cancel_job("1"));  // the user cancels during the wait
    }
    return asked < 3;
  });
  int slept = 0;
  services.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 250ms);
    ++slept;
  };
  run_file_transcription_worker(f.started_for, services);
  EXPECT_EQ(slept, 2);
  auto jobs = queue->snapshot().jobs;
  EXPECT_EQ(jobs[0].status, FileTranscriptionJobStatus::Cancelled);
  EXPECT_EQ(jobs[0].error, "Cancelled");
  EXPECT_EQ(jobs[1].status, FileTranscriptionJobStatus::Completed);
  // The job never showed a loading stage, so it is claimed only after the wait, when the cancel
  // has already been made.
  for (const auto& [status, progress] : f.sequence("1"))
    EXPECT_TRUE(status == "queued" || status == "cancelled") << status;
}

// A cancel of the running job ends its decode at once, or its recognition through the job's stop that the
// engine is handed; the job ends as cancelled with the text a cancel always gives, nothing is saved or
// pasted, and the worker goes on with the next job.
TEST(FileTranscriptionWorker, CancellingTheRunningJobStopsItsStepAndTheNextOneRuns) {
  // Names the step in which the first job is caught.
  enum class Step { decode, recognition };
  struct Case {
    const char* name;
    Step step;
    int engine_loads;  // jobs that reached the engine
  };
  // With the decode interrupted only the second job reaches the engine, which makes one load; with
  // the recognition interrupted both have reached it, which makes two.
  for (const auto& c : {Case{"decode", Step::decode, 1}, Case{"recognition", Step::recognition, 2}}) {
    PipelineFixture f;
    auto queue = f.restore();
    ASSERT_TRUE(queue->enqueue({{f.audio("a.mp3"), true, true}, {f.audio("b.mp3"), false, false}}));
    auto services = f.worker();
    std::atomic<bool> decoding{false};
    // The fixture's own decoder is kept aside, so that the second file is decoded as usual while
    // the first one blocks.
    auto plain = services.pipeline.decode;
    if (c.step == Step::decode) {
      services.pipeline.decode = [&](const std::filesystem::path& path, const audio_toolkit::LoaderProgress& progress,
                                     const audio_toolkit::DecodeLimits& limits) -> base::Result<std::vector<float>> {
        if (path.filename() != "a.mp3") return plain(path, progress, limits);
        decoding = true;  // a decode that only a cancel ends (bounded, so a failure cannot hang the suite)
        for (int i = 0; i < 3000 && !limits.stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
        if (limits.stop.stop_requested()) return audio_toolkit::cancelled_error();
        return base::err("never cancelled");
      };
    } else {
      f.engine->until_stopped = true;
    }
    // The worker needs a thread of its own here, as the cancel has to come while it is inside a
    // step. The test then waits for either flag, whichever step is being tried.
    std::thread worker([&] { run_file_transcription_worker(f.started_for, services); });
    while (!decoding && !f.engine->recognising) std::this_thread::sleep_for(1ms);
    // The first job has already passed the check of this flag and waits for its stop alone, so
    // clearing it affects only the second job. It is done before the cancel, because the worker
    // may move on immediately afterwards.
    f.engine->until_stopped = false;  // the second job is heard at once
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue->cancel_job("1"));
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << c.name;  // only catches a hang
    auto jobs = queue->snapshot().jobs;
    EXPECT_EQ(jobs[0].status, FileTranscriptionJobStatus::Cancelled) << c.name;
    EXPECT_EQ(jobs[0].error, "Cancelled") << c.name;
    EXPECT_EQ(jobs[1].status, FileTranscriptionJobStatus::Completed) << c.name;
    EXPECT_EQ(f.engine->loads, c.engine_loads) << c.name;
    // The first job had asked for both saving and pasting, so empty results mean that the cancel
    // came before either; the second had asked for neither.
    EXPECT_TRUE(f.output->pasted.empty()) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(f.history->recordings_dir())) << c.name;
    // A cancelled job counts as finished and is stored along with the completed one.
    EXPECT_EQ(parse_job_store(read_file(f.store())).value().size(), 2u) << c.name;
  }
}

TEST(FileTranscriptionWorker, ReporterThinsSinglePercentSteps) {
  PipelineFixture f;
  auto queue = f.restore();
  ASSERT_TRUE(queue->enqueue({{f.audio("a.mp3"), false, false}}));
  // The job is claimed by hand, so the reporter can be driven step by step without a worker.
  ASSERT_EQ(queue->claim_job("1").outcome, ClaimOutcome::claimed);
  auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  auto now = t0;
  // The clock reads the local `now` by reference, so assigning to that variable moves the
  // reporter's time.
  JobProgressReporter reporter(queue, "1", [&] { return now; });
  auto sent = [&] { return f.events->count(); };
  // Taken after the claim, so that only snapshots caused by the reporter are counted.
  auto before = sent();
  reporter.report_job_progress(Stage::Loading, 6);  // +6 from 0: passes
  EXPECT_EQ(sent(), before + 1);
  now = t0 + 100ms;
  reporter.report_job_progress(Stage::Loading, 7);  // +1 within 200 ms: dropped
  EXPECT_EQ(sent(), before + 1);
  now = t0 + 200ms;
  reporter.report_job_progress(Stage::Loading, 7);  // +1 after 200 ms: passes
  EXPECT_EQ(sent(), before + 2);
  reporter.report_job_progress(Stage::Loading, 5);  // lower: dropped whatever the stage
  // The dropped report leaves no mark: the next one, at 7, still counts as a change of stage,
  // which it would not if this one had been remembered.
  reporter.report_job_progress(Stage::Transcribing, 5);
  EXPECT_EQ(sent(), before + 2);
  reporter.report_job_progress(Stage::Transcribing, 7);  // same percentage, new stage: at once
  EXPECT_EQ(sent(), before + 3);
  EXPECT_EQ(queue->snapshot().jobs[0].status, FileTranscriptionJobStatus::Transcribing);
  // The clock has not moved since the last report, so the step from 7 to 9 passes by its size
  // alone.
  reporter.report_job_progress(Stage::Transcribing, 9);  // +2: at once
  EXPECT_EQ(sent(), before + 4);
}

// Runs the pipeline once per case on a fresh fixture with a single thing broken, and compares the
// complete message.
TEST(FileTranscriptionPipeline, Errors) {
  struct Case {
    const char* name;
    // Gets both the fixture and the services, since some faults are set in the fakes and others
    // replace a service such as the decoder.
    std::function<void(PipelineFixture&, FileTranscriptionPipelineServices&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing file", [](PipelineFixture& f, auto&) { std::filesystem::remove(f.dir.path() / "talk.mp3"); },
       "Failed to load audio file: Failed to open audio file: \"{dir}/talk.mp3\""},
      {"decoder throws",
       [](PipelineFixture&, auto& s) {
         // An exception from the decoder does not leave the pipeline. It is turned into an
         // ordinary error that carries the text of the exception.
         s.decode = [](const auto&, const auto&, const auto&) -> base::Result<std::vector<float>> {
           throw std::runtime_error("boom");
         };
       },
       "Audio load task panicked: boom"},
      {"no samples", [](PipelineFixture& f, auto&) { f.samples = 0; }, "Audio file contains no samples"},
      {"longer than the memory allows",
       [](PipelineFixture& f, auto& s) {
         // 2 s of real audio, with memory for 1 s (half of what the desktop shares): the loader refuses it
         // before decoding.
         ASSERT_TRUE(audio_toolkit::write_wav_file(f.dir.path() / "talk.mp3", std::vector<float>(32000, 0.1f)));
         // Without a decoder of the test's own, the pipeline uses the real loader, which is why
         // real WAV data was written to the file. The name ending in .mp3 does not get in the way.
         s.decode = {};
         s.available_memory = [] {
           return audio_toolkit::AvailableMemory{2 * audio_toolkit::kMemoryPerSample * 16000};
         };
       },
       "Failed to load audio file: \"{dir}/talk.mp3\" is too long to transcribe with the memory available: 0.0 h "
       "(at most 0.0 h fits)"},
      {"longer than the memory the engine leaves",
       [](PipelineFixture& f, auto& s) {
         // 2 s of audio in an address space with room for 3 s, of which the model to load takes 2 s' worth.
         ASSERT_TRUE(audio_toolkit::write_wav_file(f.dir.path() / "talk.mp3", std::vector<float>(32000, 0.1f)));
         s.decode = {};
         s.available_memory = [] {
           // The first figure is 64 GiB, far more than is needed, so the second one decides: room
           // for 3 seconds less the engine's 2 leaves 1 second for 2 seconds of audio.
           return audio_toolkit::AvailableMemory{std::uint64_t{64} << 30, 3 * audio_toolkit::kMemoryPerSample * 16000};
         };
         f.engine->reserve = 2 * audio_toolkit::kMemoryPerSample * 16000;
       },
       "Failed to load audio file: \"{dir}/talk.mp3\" is too long to transcribe with the memory available: 0.0 h "
       "(at most 0.0 h fits)"},
      {"the engine runs out of memory", [](PipelineFixture& f, auto&) { f.engine->out_of_memory = true; },
       "\"{dir}/talk.mp3\" is too long to transcribe with the memory available: 0.0 h"},
      {"the engine tells it ran out of memory",
       [](PipelineFixture& f, auto&) {
         // The kind of the error decides, not its wording. The engine's own sentence is replaced
         // by one that names the file and its length, the same as for an allocation that fails.
         // One second of audio is shown as 0.0 h.
         f.engine->error_kind = kEngineOutOfMemory;
         f.engine->error = "The audio is too long to transcribe with the memory available.";
       },
       "\"{dir}/talk.mp3\" is too long to transcribe with the memory available: 0.0 h"},
      {"engine error", [](PipelineFixture& f, auto&) { f.engine->error = "Model is not loaded for transcription."; },
       "Model is not loaded for transcription."},
      {"engine throws", [](PipelineFixture& f, auto&) { f.engine->throws = true; },
       "Transcription task panicked: engine blew up"},
      {"blank text", [](PipelineFixture& f, auto&) { f.engine->text = " \t\xE3\x80\x80\n"; },
       "No speech detected in the audio file"},
      {"recordings folder gone",
       [](PipelineFixture& f, auto&) { std::filesystem::remove_all(f.history->recordings_dir()); },
       "Failed to save audio file: No such file or directory"},
      {"paste refused", [](PipelineFixture& f, auto&) { f.output->paste_refused = "main loop ended"; },
       "Failed to paste transcription: main loop ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    // The file is present for every case, so the case of the missing file has to remove it.
    f.audio("talk.mp3");
    // The services are made before the case is arranged, so that the case can overwrite single
    // members. Changes to the engine or output still count, as the services point to the same
    // objects.
    auto services = f.services();
    c.arrange(f, services);
    std::vector<std::pair<Stage, int>> reports;
    // Both saving and pasting are requested, so that the later steps, which fail in the last
    // cases, are reached at all.
    auto result = run_file_transcription_pipeline(services, f.dir.path() / "talk.mp3", {true, true},
                                                  [&](Stage s, std::uint8_t p) { reports.emplace_back(s, p); });
    ASSERT_FALSE(result);
    std::string expected = c.error;
    // The folder differs from fixture to fixture, so the table holds a placeholder of 5 characters
    // that is filled in here. Messages without one are compared unchanged.
    if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, f.dir.path().string());
    EXPECT_EQ(result.error(), expected);
    // That text mixes ASCII blanks with the ideographic space U+3000, and the pipeline has to find
    // it blank before it starts post-processing.
    if (std::string(c.name) == "blank text") {
      for (const auto& [stage, p] : reports) {
        EXPECT_NE(stage, Stage::PostProcessing);
      }
    }
    if (std::string(c.name) == "paste refused") {  // nothing is undone: the entry and its recording stay
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.history->recordings_dir()),
                              std::filesystem::directory_iterator()),
                1);
    }
  }
}

TEST(FileTranscriptionPipeline, BytesThatAreNotUtf8AreTextNotSpace) {
  // A lone lead byte must not take the space after it in as a U+00A0 and make the text blank.
  for (const std::string text : {"\xC2 ", "\x80\xE3\x80\x80"}) {
    SCOPED_TRACE(text);
    PipelineFixture f;
    auto file = f.audio("talk.mp3");
    f.engine->text = text;
    auto done = run_file_transcription_pipeline(f.services(), file, {false, true}, {});
    ASSERT_TRUE(done) << done.error();
  }
}

TEST(FileTranscriptionPipeline, RecordingCopiesMadeInTheSameSecondKeepTheirOwnNames) {
  PipelineFixture f;
  auto file = f.audio("talk.mp3");
  // A recording that already has this second's name.
  write_file(f.history->recordings_dir() / "velmar-upload-1700000000.wav", "earlier");
  std::vector<std::string> names;
  // The clock stands still, so both runs want the name that is already taken. The first goes on to
  // the suffix -2 and the second, finding that one used too, to -3.
  for (int i = 0; i < 2; ++i) {
    // Each run has a length of its own, 1600 and then 3200 samples, so the file sizes below show
    // which audio is under which name.
    f.samples = 1600 * static_cast<std::size_t>(i + 1);
    auto done = run_file_transcription_pipeline(f.services(), file, {true, false}, {});
    ASSERT_TRUE(done) << done.error();
    names.push_back(done.value().file_name.value());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"velmar-upload-1700000000-2.wav", "velmar-upload-1700000000-3.wav"}));
  // The file that was there first keeps its content; a copy never replaces an existing recording.
  EXPECT_EQ(read_file(f.history->recordings_dir() / "velmar-upload-1700000000.wav"), "earlier");
  EXPECT_EQ(std::filesystem::file_size(f.history->recordings_dir() / names[0]), 44u + 3200u);
  EXPECT_EQ(std::filesystem::file_size(f.history->recordings_dir() / names[1]), 44u + 6400u);
}

TEST(FileTranscriptionPipeline, PastesTheFinalTextOnlyWhenThereIsOne) {
  PipelineFixture f;
  auto file = f.audio("talk.mp3");
  f.post_process = true;
  ASSERT_TRUE(run_file_transcription_pipeline(f.services(), file, {false, true}, {}));
  // Pasting does not depend on saving: the request leaves the history out, and the rewritten text
  // is still pasted.
  EXPECT_EQ(f.output->pasted, std::vector<std::string>{"Rewritten: hello world"});

  // The recognised text is not blank, so the pipeline gets past the check for speech and meets an
  // empty text only after post-processing.
  struct EmptyFinal : FakeOutput {
    PostProcessedTranscription post_process_transcription(const std::string&, bool) override {
      return {"", std::nullopt, std::nullopt};
    }
  };
  auto empty = std::make_shared<EmptyFinal>();
  auto services = f.services();
  services.output = empty;
  auto done = run_file_transcription_pipeline(services, file, {false, true}, {});
  ASSERT_TRUE(done) << done.error();
  // An empty final text is not an error. The run succeeds, and the requested paste is left out.
  EXPECT_TRUE(empty->pasted.empty());
}

TEST(FileTranscriptionPipeline, DurationRoundsHalfAwayFromZero) {
  EXPECT_EQ(duration_millis_of(16000), 1000);
  // 8 samples at 16 kHz are 8 / 16 = 0.5 ms and become 1, where rounding half to even would give
  // 0. 7 samples are 0.4375 ms and become 0.
  EXPECT_EQ(duration_millis_of(8), 1);  // 0.5 ms
  EXPECT_EQ(duration_millis_of(7), 0);
  EXPECT_EQ(duration_millis_of(24), 2);  // 1.5 ms
}

}  // namespace
}  // namespace velmar::file_transcription
