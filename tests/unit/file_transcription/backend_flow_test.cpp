// Two files through the real backend: the page's command, the queue, its worker on the runtime, the
// in-process decoder, a real history database and the store file; then a restart over the same folder.
// Only the speech engine is a stand-in.
#include "app/backend.h"
#include "app/shutdown.h"
#include "audio_toolkit/wav_file.h"
#include "managers/file_transcription/file_transcription_queue.h"
#include "managers/file_transcription/file_transcription_services.h"
#include "managers/file_transcription/job_store.h"
#include "managers/history/history_manager.h"
#include "shellkit/runtime.h"
#include "unit/file_transcription/queue_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace velmar {
namespace {

using file_transcription::test::read_file;
using json = nlohmann::json;

// Puts the sample count and a running call number into the text, so results can be told apart: a
// first call with 8000 samples answers "heard 8000 samples (1)".
struct CountingEngine : file_transcription::FileTranscriptionEngine {
  std::atomic<int> calls{0};
  void initiate_model_load() override {}
  std::uint64_t memory_to_reserve() override { return 0; }
  base::Result<std::string> transcribe(std::vector<float> samples, std::optional<Progress> progress,
                                       std::stop_token) override {
    // The callback is optional and must be tested before use. It reports 85, so the 100 seen on a
    // completed job has to come from the queue.
    if (progress) (*progress)(85);
    return "heard " + std::to_string(samples.size()) + " samples (" + std::to_string(++calls) + ")";
  }
};

// Snapshots as the pages receive them, with a wait for the one a test expects.
struct Snapshots : base::EventEmitter {
  // Guards the list of snapshots, which is filled by the threads that emit and read by the waiting
  // test.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<json> seen;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    if (event != file_transcription::kQueueSnapshotEvent) return;
    std::lock_guard guard(lock);
    // Going through text turns the ordered json into the plain kind, whose comparison ignores the
    // order of the keys.
    seen.push_back(json::parse(payload.dump()));
    changed.notify_all();
  }
  void emit_to(const std::string&, const std::string& event, const nlohmann::ordered_json& payload) override {
    emit(event, payload);
  }
  // Tests only the newest snapshot, under the lock, and returns false after 60 seconds. Snapshots
  // are never removed, so after a restart the condition must be one that the last snapshot of the
  // earlier backend does not meet.
  bool wait_for(const std::function<bool(const json&)>& done) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(60), [&] { return !seen.empty() && done(seen.back()); });
  }
};

// Makes an asynchronous command look like a plain call by blocking until its answer arrives. The
// handler may refer to the local promise because this function does not return before the answer
// is set. A refused command is recorded as a test failure, and its value is still returned.
json call(HeadlessBackend& backend, const std::string& command, json args) {
  std::promise<std::pair<bool, json>> answer;
  backend.dispatcher->invoke_handler({command, std::move(args), "main", [&](bool ok, nlohmann::ordered_json value) {
                                        answer.set_value({ok, json::parse(value.dump())});
                                      }});
  auto [ok, value] = answer.get_future().get();
  EXPECT_TRUE(ok) << command << ": " << value;
  return value;
}

TEST(FileTranscriptionBackend, TwoFilesToCompletedThenARestartRestoresThemAndContinuesTheIds) {
  test_support::TempDir dir;
  PathEnvironment paths;
  // Both backends get this same folder, which is what makes the second one a restart.
  paths.portable_root = dir.path() / "data";
  std::vector<std::string> files;
  for (int i = 1; i <= 2; ++i) {
    auto file = dir.path() / ("talk" + std::to_string(i) + ".wav");
    // 8000 and 16000 samples at 16 kHz last 500 and 1000 ms, the durations checked on the jobs
    // below.
    std::vector<float> tone(static_cast<std::size_t>(8000 * i), 0.2f);
    ASSERT_TRUE(audio_toolkit::write_wav_file(file, tone));
    files.push_back(file.string());
  }

  auto events = std::make_shared<Snapshots>();
  auto engine = std::make_shared<CountingEngine>();
  // Hands the same engine to both backends through a shared pointer, so it outlives the first one.
  auto register_engine = [engine](shellkit::AppState& state) {
    state.manage<file_transcription::FileTranscriptionEngine>(engine);
  };
  {
    // The inner scope destroys the first backend before the second opens the same data folder.
    auto made = make_headless_backend(paths, events, nullptr, register_engine);
    ASSERT_TRUE(made) << made.error();
    auto backend = std::move(made).value();
    json items = json::array();
    for (const auto& f : files) items.push_back({{"file_path", f}, {"save_to_history", true}, {"paste_result", false}});
    EXPECT_EQ(call(backend, "enqueue_file_transcriptions", {{"request", {{"items", items}}}}), json({"1", "2"}));
    ASSERT_TRUE(events->wait_for([](const json& s) {
      return !s["is_processing"].get<bool>() && s["jobs"].size() == 2 && s["jobs"][0]["status"] == "completed" &&
             s["jobs"][1]["status"] == "completed";
    })) << events->seen.back();
    // The reads of the snapshot list below take no lock, so the workers must have ended before
    // them.
    backend.state->try_get<shellkit::Runtime>()->shutdown();

    auto history = backend.state->try_get<history::HistoryManager>();
    auto snapshot = events->seen.back();
    for (int i = 0; i < 2; ++i) {
      const auto& job = snapshot["jobs"][i];
      EXPECT_EQ(job["duration_millis"], 500 * (i + 1));
      EXPECT_EQ(job["progress"], 100);
      auto entry = history->get_entry_by_id(job["history_entry_id"].get<std::int64_t>()).value();
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->transcription_text, job["transcription"]);
      EXPECT_TRUE(std::filesystem::is_regular_file(history->recordings_dir() / entry->file_name)) << entry->file_name;
    }
    // Each job went through the stages in order.
    std::vector<std::string> first_job;
    // Several snapshots can show the same stage, for instance when only the progress changes, so a
    // status is added only if it differs from the last one kept. "queued", "queued", "loading"
    // becomes "queued", "loading".
    for (const auto& s : events->seen)
      if (!s["jobs"].empty() && (first_job.empty() || first_job.back() != s["jobs"][0]["status"]))
        first_job.push_back(s["jobs"][0]["status"]);
    EXPECT_EQ(first_job, (std::vector<std::string>{"queued", "loading", "transcribing", "post_processing", "saving",
                                                   "completed"}));
    // Reads the store file back with the queue's own parser, to show that both jobs are on disk
    // before the restart.
    auto stored = file_transcription::parse_job_store(read_file(*paths.portable_root / "file_transcriptions.json"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored.value().size(), 2u);
  }

  auto made = make_headless_backend(paths, events, nullptr, register_engine);
  ASSERT_TRUE(made) << made.error();
  auto backend = std::move(made).value();
  auto restored = call(backend, "get_file_transcription_queue", json::object());
  EXPECT_EQ(restored["is_processing"], false);
  ASSERT_EQ(restored["jobs"].size(), 2u);
  EXPECT_EQ(restored["jobs"][1]["status"], "completed");
  // The numbering goes on after the restored jobs, so the new id is 3; starting again at 1 would
  // clash with a job already in the list.
  EXPECT_EQ(call(backend, "enqueue_file_transcriptions",
                 {{"request",
                   {{"items",
                     json::array({{{"file_path", files[0]}, {"save_to_history", false}, {"paste_result", false}}})}}}}),
            json({"3"}));
  // The list still ends with older snapshots of two completed jobs, so the wait asks for a third
  // job.
  ASSERT_TRUE(events->wait_for([](const json& s) {
    return !s["is_processing"].get<bool>() && s["jobs"].size() == 3 && s["jobs"][2]["status"] == "completed";
  }));
  backend.state->try_get<shellkit::Runtime>()->shutdown();
}

// An engine that works until it is told to stop.
struct StopWaitingEngine : file_transcription::FileTranscriptionEngine {
  // Raised on the transcribing thread and polled by the test, hence atomic.
  std::atomic<int> entered{0};
  void initiate_model_load() override {}
  std::uint64_t memory_to_reserve() override { return 0; }
  base::Result<std::string> transcribe(std::vector<float>, std::optional<Progress>, std::stop_token stop) override {
    ++entered;
    std::mutex lock;
    std::condition_variable_any stopped;
    std::unique_lock guard(lock);
    // The condition is never true, so a stop request is the only way out of this wait, and one
    // made beforehand ends it at once. The local mutex is there only because the wait needs a
    // lock.
    stopped.wait(guard, stop, [] { return false; });
    return base::err("Transcription stopped");
  }
};

// The end of a tool's backend stops the file transcription its command started and joins it, instead of
// leaving it inside the engine as the process ends.
TEST(FileTranscriptionBackend, TheShutdownStopsAndJoinsTheTranscriptionItsCommandStarted) {
  test_support::TempDir dir;
  PathEnvironment paths;
  paths.portable_root = dir.path() / "data";
  auto file = dir.path() / "talk.wav";
  ASSERT_TRUE(audio_toolkit::write_wav_file(file, std::vector<float>(8000, 0.2f)));
  auto events = std::make_shared<Snapshots>();
  auto engine = std::make_shared<StopWaitingEngine>();
  auto made = make_headless_backend(paths, events, nullptr, [engine](shellkit::AppState& state) {
    state.manage<file_transcription::FileTranscriptionEngine>(engine);
  });
  ASSERT_TRUE(made) << made.error();
  auto backend = std::move(made).value();

  // The blocking helper above cannot be used here: the command has no answer until the engine
  // stops, and the answer expected is a failure.
  std::promise<std::pair<bool, json>> direct;
  json args = {{"filePath", file.string()}, {"saveToHistory", false}, {"pasteResult", false}};
  backend.dispatcher->invoke_handler(
      {"transcribe_audio_file", args, "main", [&](bool ok, nlohmann::ordered_json value) {
         direct.set_value({ok, json::parse(value.dump())});
       }});
  auto answer = direct.get_future();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Shutting down before the engine has been entered would not test stopping a running
  // transcription. The loop also ends on an early answer or after 60 seconds, and the 1 ms wait on
  // the answer keeps it from spinning.
  while (engine->entered.load() < 1 && answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {}
  // A future can be read only once. The message takes the answer only when the check fails and the
  // test ends, so the read further down stays valid.
  ASSERT_EQ(engine->entered.load(), 1) << (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                                               ? answer.get().second.dump()
                                               : std::string("no answer"));

  shut_down(*backend.state);
  // A wait of zero seconds shows that the answer was there when the shutdown returned, so the
  // shutdown itself waited for the transcription.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto [ok, value] = answer.get();
  EXPECT_FALSE(ok);
  // The caller sees "Cancelled", not the engine's own "Transcription stopped".
  EXPECT_EQ(value, "Cancelled");
}

}  // namespace
}  // namespace velmar
