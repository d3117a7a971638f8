/*
 * Checks a dictation from the stopped recording to the stored history entry, the paste, and the
 * return of overlay and tray to idle. Fakes for the recorder, the engine and the key input write
 * what they do to one journal, and the history is kept in a real folder and database. A test
 * prepares the fakes, drains the journal, runs the task, then compares the journal, the entries,
 * the recording files and the events sent to the pages. The order matters: a journal not drained
 * first would also count lines from the setup. The last test covers the paste thread by itself.
 */
#include "audio_toolkit/wav_file.h"
#include "dictation/actions.h"
#include "dictation/dictation_task.h"
#include "dictation/paste_thread.h"
#include "dictation/transcription_coordinator.h"
#include "dictation_fixture.h"
#include "managers/history/sqlite.h"
#include "managers/transcription/transcription_manager.h"

#include <fstream>

namespace velmar::dictation::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class TaskTest : public DictationTest {
 protected:
  // Marks the fake recorder as recording first, because a task that finds nothing to stop ends
  // early and stores nothing.
  void run(bool post_process = false) {
    recorder->set_recording("transcribe");
    run_transcription_task(*state, managers(), "transcribe", post_process);
  }
  // The order of the paths is unspecified, so callers compare the count or look at a sole file.
  // The folder must exist, since the iterator throws otherwise.
  std::vector<fs::path> recordings() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(history->recordings_dir())) out.push_back(e.path());
    return out;
  }
  // The highest rowid is the row inserted last, so this reads the duration of the latest
  // dictation. At least one must have been stored.
  std::int64_t stored_duration() {
    auto db = history->open_connection();
    return history::sql::query_int32(db.value(),
                                     "SELECT duration_millis FROM dictation_stats ORDER BY rowid DESC LIMIT 1")
        .value();
  }
  static long count(const Lines& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  }
  // Exactly one write is required, so a text pasted twice fails as surely as one never pasted.
  static bool pasted(const Lines& lines, const std::string& text) {
    return count(lines, "clipboard write '" + text + "'") == 1;
  }
};

TEST_F(TaskTest, ShortRecordingIsPaddedAndItsTrueDurationStored) {
  // 20000 samples after padding, of which 10000 were really recorded. At 16000 samples a second
  // the true length is 10000 / 16 = 625 ms, while the engine and the file get all 20000.
  recorder->stopped = StoppedRecording{std::vector<float>(20000, 0.1f), 10000};
  run();
  auto lines = journal.take();
  EXPECT_EQ(count(lines, "transcribe 20000"), 1);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].transcription_text, "hello world");
  EXPECT_EQ(stored_duration(), 625);
  ASSERT_EQ(recordings().size(), 1u);
  // A 44-byte WAV header and two bytes for each 16-bit sample make 40044 bytes.
  EXPECT_EQ(fs::file_size(recordings()[0]), 44u + 2 * 20000);  // the padded samples verify
  EXPECT_EQ(recordings()[0].filename().string().rfind("velmar-", 0), 0u);
  EXPECT_TRUE(pasted(lines, "hello world"));
  EXPECT_EQ(count(lines, "overlay hidden"), 1);
  EXPECT_EQ(count(lines, "tray 0"), 1);
}

TEST_F(TaskTest, OneSecondIsNotPadded) {
  // Both counts are 16000, so the stored duration is 16000 / 16 = 1000 ms.
  recorder->stopped = StoppedRecording{std::vector<float>(16000, 0.1f), 16000};
  run();
  EXPECT_EQ(stored_duration(), 1000);
}

// Sixteen samples make a millisecond: 8 samples are exactly 0.5 ms and round up to 1, while 7 are
// 0.4375 ms and round down to 0.
TEST(RecordingDuration, RoundsHalfAwayFromZero) {
  EXPECT_EQ(recording_duration_ms(0), 0);
  EXPECT_EQ(recording_duration_ms(8), 1);  // 0.5 ms
  EXPECT_EQ(recording_duration_ms(7), 0);
  EXPECT_EQ(recording_duration_ms(10000), 625);
}

TEST_F(TaskTest, FailureTable) {
  // One way for a dictation to go wrong, with what must remain of it afterwards: entries, files,
  // pasted text and events.
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::size_t entries;
    const char* entry_text;  // of the one entry, when there is one
    std::size_t files;
    const char* pasted;  // nullptr: nothing pasted
    Lines events;        // "name payload"
  };
  // Blank text leaves neither entry nor file, though white space is still pasted while an empty
  // string is not. A failed transcription keeps an entry with empty text and its recording.
  // Trouble with storage does not hold back the paste, and trouble with the paste does not undo
  // the storage.
  const Row rows[] = {
      {"empty text", [&] { transcription->result = std::string(); }, 0, "", 0, nullptr, {}},
      {"white space only", [&] { transcription->result = std::string("  "); }, 0, "", 0, "  ", {}},
      {"no-break spaces only",
       [&] { transcription->result = std::string("\u00a0 \u202f"); },
       0,
       "",
       0,
       "\u00a0 \u202f",
       {}},
      {"transcription error with a good file",
       [&] { transcription->result = base::err("Whisper transcription failed: bad input"); },
       1,
       "",
       1,
       nullptr,
       {R"(transcription-failed {"error_type":"transcription_failed","detail":"Whisper transcription failed: bad input"})"}},
      {"transcription task failed",
       [&] { transcription->throws = true; },
       1,
       "",
       1,
       nullptr,
       {R"(transcription-failed {"error_type":"transcription_failed","detail":"Transcription task panicked: engine exploded"})"}},
      {"recording file cannot be written",
       [&] {
         // A plain file now stands where the folder was, so no recording can be created inside it.
         fs::remove_all(history->recordings_dir());
         std::ofstream(history->recordings_dir()) << "not a folder";
       },
       0,
       "",
       0,
       "hello world",
       {}},
      {"history write fails",
       [&] { transcription->result = std::string("bad \xff text"); },
       0,
       "",
       1,
       "bad \xff text",
       {}},
      {"paste thread unreachable",
       [&] { paste_queue_error = "the main loop has ended"; },
       1,
       "hello world",
       1,
       nullptr,
       {}},
      {"paste fails", [&] { synth->fail_on = "click V"; }, 1, "hello world", 1, "hello world", {"paste-error null"}},
  };
  for (const auto& row : rows) {
    // A fresh data folder and fakes per row.
    history = make_history(dir.path() / row.name);
    state = std::make_shared<shellkit::AppState>();
    rebuild_state();
    // Undo whatever the previous row's setup changed; otherwise its failure would carry over into
    // this row.
    transcription->result = std::string("hello world");
    transcription->throws = false;
    synth->fail_on.clear();
    paste_queue_error.clear();
    events->sent.clear();
    // The setup comes after the defaults so that it can override them, and before the journal is
    // drained so that only the task's own lines are counted.
    row.setup();
    journal.take();
    run();
    auto lines = journal.take();
    EXPECT_EQ(entries().size(), row.entries) << row.name;
    // The count check above does not stop the test, so the entry is read only if there is one.
    if (row.entries == 1 && !entries().empty()) {
      EXPECT_EQ(entries()[0].transcription_text, row.entry_text) << row.name;
    }
    // The row that replaces the folder with a file would make the directory iterator throw, so it
    // counts as no files.
    std::size_t files = fs::is_directory(history->recordings_dir()) ? recordings().size() : 0;
    EXPECT_EQ(files, row.files) << row.name;
    if (row.pasted)
      EXPECT_TRUE(pasted(lines, row.pasted)) << row.name;
    else
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("clipboard write", 0) == 0; }),
                0)
          << row.name;
    Lines names;
    for (auto& [event, payload] : events->all()) {
      // History updates accompany normal storage and are left out, so that a row lists just the
      // failure notices.
      if (event == "history-update-payload") continue;
      names.push_back(event + " " + payload);
    }
    EXPECT_EQ(names, row.events) << row.name;
    // Whatever the outcome, overlay and tray are given back exactly once, neither forgotten nor
    // repeated.
    EXPECT_EQ(count(lines, "overlay hidden"), 1) << row.name;
    EXPECT_EQ(count(lines, "tray 0"), 1) << row.name;
  }
}

// Two dictations that end in the same clock second, each ok, failed (a broken model) or blank: every
// dictation that leaves a row has its own, with its own recording; a blank one removes only its own file.
TEST_F(TaskTest, TwoDictationsInOneSecondKeepTheirOwnRowsAndRecordings) {
  // What becomes of one dictation: ok leaves a row with text, failed a row with empty text, and
  // blank no row at all.
  enum class Outcome { ok, failed, blank };
  using enum Outcome;
  const struct {
    const char* name;
    Outcome first, second;
  } cases[] = {
      {"ok then ok", ok, ok},
      {"ok then blank", ok, blank},
      {"ok then failed", ok, failed},
      {"failed then ok", failed, ok},
      {"failed then failed", failed, failed},
      {"blank then ok", blank, ok},
      {"blank then blank", blank, blank},
  };
  // A frozen clock gives both dictations the same second, so their file names would collide
  // without a suffix.
  env->unix_seconds = [] { return std::int64_t{1700000000}; };
  // The two recordings differ in length as well as in value, so a file that was overwritten or
  // attached to the wrong row shows up in the comparison.
  const std::vector<float> recorded[] = {std::vector<float>(16000, 0.25f), std::vector<float>(24000, -0.5f)};
  const char* said[] = {"first words", "second words"};
  // Converts with the toolkit's own to_pcm16, so the expected samples are rounded in the same way
  // as samples written through it.
  auto pcm_of = [](const std::vector<float>& samples) {
    std::vector<std::int16_t> out;
    for (float x : samples) out.push_back(audio_toolkit::to_pcm16(x));
    return out;
  };
  // Skips the 44-byte header and reads 16-bit samples in the machine's byte order, which matches
  // WAV data on a little-endian machine. The loop ends at the first incomplete read.
  auto pcm_in = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(44);
    std::vector<std::int16_t> out;
    for (std::int16_t v; in.read(reinterpret_cast<char*>(&v), sizeof v);) out.push_back(v);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    history = make_history(dir.path() / c.name);
    state = std::make_shared<shellkit::AppState>();
    rebuild_state();
    struct Kept {
      std::string text;
      std::vector<std::int16_t> pcm;
    };
    // Collects the rows that should survive. A blank dictation adds nothing, so "ok then blank"
    // expects one row and "failed then failed" two.
    std::vector<Kept> kept;  // oldest first
    const Outcome outcomes[] = {c.first, c.second};
    for (int i = 0; i < 2; ++i) {
      recorder->stopped = StoppedRecording{recorded[i], recorded[i].size()};
      switch (outcomes[i]) {
        case ok:
          transcription->result = std::string(said[i]);
          kept.push_back({said[i], pcm_of(recorded[i])});
          break;
        case failed:
          transcription->result = base::err(std::string(transcription::kModelFailedToLoad));
          kept.push_back({"", pcm_of(recorded[i])});
          break;
        case blank:
          transcription->result = std::string(" ");
          break;
      }
      run();
    }
    auto rows = entries();
    // Entries come newest first, so they are reversed to line up with the expected ones.
    std::reverse(rows.begin(), rows.end());
    EXPECT_EQ(rows.size(), kept.size());
    // With differing counts the loop below could index past the end of the expected rows, so the
    // case stops here.
    if (rows.size() != kept.size()) continue;
    // The suffix is needed only while the first file is still there. In "blank then ok" the blank
    // one's file is already gone, so the single remaining row has the plain name.
    const std::vector<std::string> names = {"velmar-1700000000.wav", "velmar-1700000000-1.wav"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].transcription_text, kept[i].text) << "row " << i;
      EXPECT_EQ(rows[i].file_name, names[i]) << "row " << i;
      EXPECT_EQ(pcm_in(history->recordings_dir() / rows[i].file_name), kept[i].pcm) << "row " << i;
    }
    EXPECT_EQ(recordings().size(), kept.size()) << "a blank dictation's file goes, and only its own";
  }
}

// A dictation that yields no text says why nothing was pasted, and keeps its failed entry for a retry.
TEST_F(TaskTest, AFailedTranscriptionTellsThePagesWhy) {
  struct Row {
    const char* selected_model;
    std::string error;
    const char* error_type;
  };
  // The same "not loaded" error has two meanings: with no model selected the type is no_model,
  // with "small" selected it is model_load_failed. An error from the transcription itself keeps
  // its own type even when no model is selected.
  const Row rows[] = {
      {"", transcription::kModelNotLoaded, "no_model"},
      {"small", transcription::kModelNotLoaded, "model_load_failed"},
      {"small", transcription::kModelFailedToLoad, "model_load_failed"},
      {"", "Whisper transcription failed: bad input", "transcription_failed"},
  };
  for (const auto& row : rows) {
    // Each row starts from an empty history.
    for (const auto& e : entries()) ASSERT_TRUE(history->delete_history_entry(e.id).ok());
    // Cleared after the deletions, so that nothing they send is taken for an event of this row.
    events->sent.clear();
    change_settings([&](settings::AppSettings& s) { s.selected_model = row.selected_model; });
    transcription->result = base::err(row.error);
    run();
    Lines sent;
    for (auto& [event, payload] : events->all())
      if (event != "history-update-payload") sent.push_back(event + " " + payload);
    // The payloads are compared as text, so the keys must keep this order; a plain json object
    // would sort "detail" first.
    nlohmann::ordered_json payload{{"error_type", row.error_type}, {"detail", row.error}};
    EXPECT_EQ(sent, Lines{"transcription-failed " + payload.dump()}) << row.error_type;
    ASSERT_EQ(entries().size(), 1u) << row.error_type;
    EXPECT_EQ(entries()[0].transcription_text, "") << row.error_type;
  }
}

// The paste of one dictation may run after the next has begun: the overlay and tray stay with that one.
TEST_F(TaskTest, APasteLeavesTheOverlayToTheNextRecording) {
  std::vector<std::function<void()>> held;
  // Keeps the paste jobs instead of running them, so the test decides when each paste happens
  // relative to the next dictation.
  env->queue_paste = [&](std::function<void()> job) -> base::Status {
    held.push_back(std::move(job));
    return base::ok_status();
  };
  TranscribeAction next{false, managers()};
  run();
  ASSERT_EQ(held.size(), 1u);
  // The next dictation starts while the first paste is still held, which is the overlap under
  // test.
  next.start(*state, "transcribe", "ctrl+space");
  ASSERT_TRUE(recorder->is_recording());
  journal.take();
  held[0]();
  auto lines = journal.take();
  EXPECT_TRUE(pasted(lines, "hello world"));
  EXPECT_EQ(count(lines, "overlay hidden"), 0);
  EXPECT_EQ(count(lines, "tray 0"), 0);
  // That dictation's own paste, with nothing recording any more, gives them back.
  run();
  ASSERT_EQ(held.size(), 2u);
  journal.take();
  held[1]();
  lines = journal.take();
  EXPECT_EQ(count(lines, "overlay hidden"), 1);
  EXPECT_EQ(count(lines, "tray 0"), 1);
  // The next dictation has begun and already stopped recording (its text is being made) when the earlier
  // paste runs: its transcribing overlay stays as well.
  run();
  ASSERT_EQ(held.size(), 3u);
  next.start(*state, "transcribe", "ctrl+space");
  // Stops the recorder directly, without running the task. Nothing is recording now, just as in
  // the previous step, yet the dictation is unfinished, so asking the recorder alone could not
  // tell the two situations apart.
  ASSERT_TRUE(recorder->stop_recording("transcribe"));
  journal.take();
  held[2]();
  lines = journal.take();
  EXPECT_TRUE(pasted(lines, "hello world"));
  EXPECT_EQ(count(lines, "overlay hidden"), 0);
  EXPECT_EQ(count(lines, "tray 0"), 0);
}

TEST_F(TaskTest, EarlyEndsReturnToIdle) {
  run_transcription_task(*state, managers(), "transcribe", false);  // nothing records
  EXPECT_EQ(journal.take(), (Lines{"stop_recording transcribe", "overlay hidden", "tray 0"}));
  // This time there is a recording to stop, but it holds no samples. The journal must look the
  // same as when nothing was recording.
  recorder->stopped = StoppedRecording{};
  LogCapture logs("velmar_lib::actions");
  run();
  EXPECT_EQ(journal.take(), (Lines{"stop_recording transcribe", "overlay hidden", "tray 0"}));
  EXPECT_NE(logs.text().find("warning Recording produced no audio samples; skipping persistence"), std::string::npos);
  EXPECT_TRUE(entries().empty());
  // The user is told, not only the log.
  ASSERT_EQ(events->all().size(), 1u);
  // The one event comes from the empty recording; the run with nothing to stop sent none.
  EXPECT_EQ(events->all()[0].first, "recording-error");
  EXPECT_EQ(events->all()[0].second, R"({"error_type":"no_audio","detail":"Recording produced no audio samples"})");
}

TEST_F(TaskTest, AnEscapingFailureStillLeavesTheOverlayHiddenAndTheTrayIdle) {
  // Throws rather than returning an error status, so the task is left by an exception and must
  // still clean up.
  env->queue_paste = [](std::function<void()>) -> base::Status { throw std::runtime_error("no paste thread"); };
  run();
  auto lines = journal.take();
  EXPECT_EQ(count(lines, "overlay hidden"), 1);
  EXPECT_EQ(count(lines, "tray 0"), 1);
}

TEST_F(TaskTest, APasteThatThrowsIsReportedAndReturnsToIdle) {
  // The key input throws here, where the failure table has it report an error; the pages must get
  // the same paste-error either way.
  synth->throw_on = "click V";
  run();
  auto lines = journal.take();
  EXPECT_EQ(count(lines, "overlay hidden"), 1);
  EXPECT_EQ(count(lines, "tray 0"), 1);
  auto sent = events->all();
  EXPECT_NE(std::find(sent.begin(), sent.end(), std::make_pair(std::string("paste-error"), std::string("null"))),
            sent.end());
  EXPECT_EQ(entries().size(), 1u);  // the entry stored before the paste stays
}

TEST_F(TaskTest, PostProcessingBindingShowsProcessingBeforeTheStep) {
  run(true);
  auto lines = journal.take();
  auto processing = std::find(lines.begin(), lines.end(), "overlay processing");
  ASSERT_NE(processing, lines.end());
  // The journal keeps the order of events, so a smaller index means an earlier step.
  EXPECT_LT(processing - lines.begin(), std::find(lines.begin(), lines.end(), "clipboard read") - lines.begin());
  EXPECT_TRUE(entries().at(0).post_process_requested);
}

// The finished notice reaches the coordinator on every path: after the task, the next press starts anew.
TEST_F(TaskTest, TheCoordinatorIsIdleAgainAfterTheTask) {
  // Its start marks the recorder as recording, but its stop does nothing, so the coordinator stays
  // in processing until a task reports that it has finished.
  class Starter final : public ShortcutAction {
   public:
    explicit Starter(FakeRecorder& r, Journal& j) : recorder_(r), journal_(j) {}
    void start(shellkit::AppState&, const std::string& id, const std::string&) override {
      journal_.add("start");
      recorder_.set_recording(id);
    }
    void stop(shellkit::AppState&, const std::string&, const std::string&) override {}

   private:
    FakeRecorder& recorder_;
    Journal& journal_;
  };
  auto starter = std::make_shared<Starter>(*recorder, journal);
  auto coordinator =
      std::make_shared<TranscriptionCoordinator>(*state, managers(), [&](const std::string&) { return starter; });
  state->manage(coordinator);
  // Waits until the input has been handled, so that each press meets the state left by the one
  // before it.
  auto press = [&] {
    advance(40ms);
    coordinator->send_input("transcribe", "k", true, false);
    coordinator->wait_until_handled();
  };
  press();  // recording
  press();  // processing
  // Nothing to stop: an early end, on the managers the coordinator was handed.
  run_transcription_task(*state, coordinator->managers(), "transcribe", false);
  // The finished notice must be handled before the third press, or that press would still find the
  // coordinator processing.
  coordinator->wait_until_handled();
  press();  // starts again
  coordinator->shutdown();
  auto lines = journal.take();
  // The first and third presses start a recording; the second only stops one. A lost notice would
  // leave the count at 1.
  EXPECT_EQ(count(lines, "start"), 2);
}

}  // namespace
}  // namespace velmar::dictation::testing

namespace velmar::dictation::testing {
namespace {

TEST(PasteThread, AJobThatThrowsDoesNotEndTheThread) {
  PasteThread thread;
  Journal journal;
  // Throws an int, which a handler for std::exception alone would let through to end the thread.
  ASSERT_TRUE(thread.post([] { throw 42; }));
  ASSERT_TRUE(thread.post([&] { journal.add("second paste"); }));
  EXPECT_TRUE(journal.wait_for("second paste"));
  thread.shutdown();
  // After the shutdown a job is refused, so a caller can tell that it will not run.
  EXPECT_FALSE(thread.post([] {}));
}

}  // namespace
}  // namespace velmar::dictation::testing
