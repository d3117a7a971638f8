// The file-transcription command bodies over a real history database, with a fake engine and output
// registered as the application would register the real ones.
#include "commands/file_transcription.h"

#include "commands/command_body.h"
#include "managers/history/history_manager.h"
#include "unit/file_transcription/queue_fixture.h"

#include "audio_toolkit/wav_file.h"
#include "shellkit/app_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace velmar::commands {
namespace {

using namespace file_transcription;
using file_transcription::test::QueueFixture;

struct ScriptedEngine : FileTranscriptionEngine {
  std::string text = "again";
  int loads = 0;
  void initiate_model_load() override { ++loads; }
  // This fake claims no memory for a model, so it takes nothing away from what the audio may use.
  std::uint64_t memory_to_reserve() override { return 0; }
  base::Result<std::string> transcribe(std::vector<float> samples, std::optional<Progress>, std::stop_token) override {
    // Audio without samples is an error, so an answer of "again" also shows that the command
    // handed over samples it had read from the WAV file.
    if (samples.empty()) return base::err("no samples");
    return text;
  }
};

// Brackets tell a rewritten text from the recognised one. For "again" with the flag set, the
// answer is the final text "[again]", the post-processed text "[again]" and the prompt "Brackets";
// without the flag the last two stay empty, which a retry then stores over the old values.
struct MarkingOutput : FileTranscriptionOutput {
  PostProcessedTranscription post_process_transcription(const std::string& text, bool post_process) override {
    if (!post_process) return {text, std::nullopt, std::nullopt};
    return {"[" + text + "]", "[" + text + "]", "Brackets"};
  }
  // Accepts the text and keeps nothing, since the requests in these tests leave `paste_result`
  // false.
  base::Status paste_file_result(const std::string&) override { return base::ok_status(); }
};

// Keeps the calls in order rather than a bare count, so a test can compare the whole sequence and
// see that "idle" comes after "transcribing".
struct CountingIndicator : TranscribingIndicator {
  std::vector<std::string> calls;
  void show_transcribing() override { calls.push_back("transcribing"); }
  void show_idle() override { calls.push_back("idle"); }
};

// Runs a command as the command table binds it: the registered parts are looked up for the call.
template <auto Fn>
Answer bound(CommandContext& c, const Args& args) {
  // The arguments are wrapped in a successful result, so reading them cannot fail here and an
  // error in the answer comes from the lookup or from the command itself.
  return body<Fn>(c, [&] { return base::Result<Args>(args); });
}

// The fixture keeps shared pointers to the same objects it registers in `state`. A test can
// therefore change the engine's text or read the indicator's calls after registration, and the
// next command sees the change.
struct CommandFixture : QueueFixture {
  shellkit::AppState state;
  std::shared_ptr<history::HistoryManager> history;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<CountingIndicator> indicator = std::make_shared<CountingIndicator>();

  CommandFixture() {
    history::HistoryManagerOptions options;
    options.data_dir = dir.path();
    options.settings = [] { return history::HistorySettings{100, settings::RecordingRetentionPeriod::Never}; };
    history = history::HistoryManager::create(std::move(options)).value();
    state.manage(history);
    // The template argument names the interface. Deduction from the pointer would give the fake's
    // own type, while the command code only knows `FileTranscriptionEngine`; the output and the
    // indicator are registered by interface for the same reason.
    state.manage<FileTranscriptionEngine>(engine);
    state.manage<FileTranscriptionOutput>(std::make_shared<MarkingOutput>());
    state.manage<TranscribingIndicator>(indicator);
  }

  CommandContext ctx(const char* command) { return CommandContext{state, "main", command}; }

  // Creates a recording and its row, in that order, and returns the row's id. The row starts with
  // the texts "first", "old" and "old prompt", so that a retry which replaces or clears them
  // leaves a visible difference.
  std::int64_t saved_entry(const std::string& file_name, bool post_process_requested) {
    std::vector<float> tone(1600, 0.2f);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns the id.
    EXPECT_TRUE(audio_toolkit::write_wav_file(history->recordings_dir() / file_name, tone));
    history::NewHistoryEntry entry{file_name, "first", post_process_requested, "old", "old prompt", 100};
    return history->save_transcription(entry).value().id;
  }
};

TEST(RetryHistoryEntryTranscription, ReplacesTheTextsFromTheRecording) {
  CommandFixture f;
  // The two entries differ in the stored request for post-processing. The retry takes no such flag
  // as an argument, so the difference in the results below must come from the row.
  auto plain = f.saved_entry("velmar-1.wav", false);
  auto rewritten = f.saved_entry("velmar-2.wav", true);
  auto c = f.ctx("retry_history_entry_transcription");

  ASSERT_TRUE(bound<&retry_history_entry_transcription>(c, Args(nlohmann::json{{"id", plain}})));
  // The first `value()` opens the result of the query, the second the optional entry, which is
  // empty when no row has the id.
  auto entry = f.history->get_entry_by_id(plain).value().value();
  EXPECT_EQ(entry.transcription_text, "again");
  EXPECT_FALSE(entry.post_processed_text);  // cleared
  EXPECT_FALSE(entry.post_process_prompt);

  ASSERT_TRUE(bound<&retry_history_entry_transcription>(c, Args(nlohmann::json{{"id", rewritten}})));
  entry = f.history->get_entry_by_id(rewritten).value().value();
  EXPECT_EQ(entry.post_processed_text, "[again]");
  EXPECT_EQ(entry.post_process_prompt, "Brackets");
  // One load request for each of the two retries so far.
  EXPECT_EQ(f.engine->loads, 2);

  f.engine->text = " ";  // white space is text
  EXPECT_TRUE(bound<&retry_history_entry_transcription>(c, Args(nlohmann::json{{"id", plain}})));
  // Only the empty string is refused by a retry; the single space just before it was accepted and
  // stored as text.
  f.engine->text = "";
  EXPECT_EQ(bound<&retry_history_entry_transcription>(c, Args(nlohmann::json{{"id", plain}})).error(),
            "Recording contains no speech");
  // The engine still answers with the empty text here, yet the error is about the entry: an
  // unknown id is reported before any question of speech comes up.
  EXPECT_EQ(bound<&retry_history_entry_transcription>(c, Args(nlohmann::json{{"id", 999}})).error(),
            "History entry 999 not found");
}

TEST(RetryHistoryEntryTranscription, OnlyAPlainRecordingNameInTheRecordingsFolderIsOpened) {
  CommandFixture f;
  auto id = f.saved_entry("velmar-1.wav", false);
  // A WAV outside the recordings folder that a crafted row points at.
  std::vector<float> tone(1600, 0.2f);
  ASSERT_TRUE(audio_toolkit::write_wav_file(f.dir.path() / "outside.wav", tone));
  // A connection of the test's own changes the row behind the history manager's back, as
  // `saved_entry` only stores the name of the file it has just written. It is closed before the
  // command runs, so no open handle of the test is left on the database.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.history->db_path().c_str(), &db), SQLITE_OK);
  std::string sql = "UPDATE transcription_history SET file_name = '../outside.wav' WHERE id = " + std::to_string(id);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto c = f.ctx("retry_history_entry_transcription");
  auto refused = bound<&retry_history_entry_transcription>(c, Args(nlohmann::json{{"id", id}}));
  ASSERT_FALSE(refused);
  // The WAV exists and can be decoded, so the refusal is due to the name alone. The message
  // repeats the name as the row holds it, not a resolved path.
  EXPECT_EQ(refused.error(), "Failed to load audio: Recording file not found: ../outside.wav");
  // A retry that fails leaves the earlier text in place.
  EXPECT_EQ(f.history->get_entry_by_id(id).value()->transcription_text, "first");

  // The opposite case: the name is a plain one and is accepted, but the file behind it has been
  // removed. The failure therefore comes from opening the file and has a different text from the
  // refusal above.
  auto missing = f.saved_entry("velmar-3.wav", false);
  std::filesystem::remove(f.history->recordings_dir() / "velmar-3.wav");
  auto gone = bound<&retry_history_entry_transcription>(c, Args(nlohmann::json{{"id", missing}}));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("Failed to load audio: Failed to open audio file: ")) << gone.error();
}

// A recording that a killed run left without its row is listed at the program's next start as a failed
// entry, which the retry transcribes like any other.
TEST(RetryHistoryEntryTranscription, TranscribesARecordingThatHadNoEntryBeforeTheStart) {
  CommandFixture f;
  const auto file = f.history->recordings_dir() / "velmar-5.wav";
  std::vector<float> tone(1600, 0.2f);
  ASSERT_TRUE(audio_toolkit::write_wav_file(file, tone));
  // The file is made two minutes old before recovery looks at it, so that it does not count as one
  // written this very moment.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::minutes(2));
  // A file in the recordings folder does not show up as an entry by itself, so the single entry
  // found below is the work of the recovery.
  ASSERT_TRUE(f.history->get_history_entries(std::nullopt, std::nullopt).value().entries.empty());

  ASSERT_EQ(f.history->recover_unlisted_recordings().value(), 1u);
  auto entries = f.history->get_history_entries(std::nullopt, std::nullopt).value().entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file_name, "velmar-5.wav");
  // The recovered row has an empty text until the retry, which needs only the row's id and finds
  // the file through the stored name.
  EXPECT_EQ(entries[0].transcription_text, "");

  auto c = f.ctx("retry_history_entry_transcription");
  ASSERT_TRUE(bound<&retry_history_entry_transcription>(c, Args(nlohmann::json{{"id", entries[0].id}})));
  EXPECT_EQ(f.history->get_entry_by_id(entries[0].id).value()->transcription_text, "again");
}

// A path that is there but holds no file of its own is not called missing.
TEST(TranscribeAudioFile, APathThatIsNoRegularFileIsToldApartFromAMissingOne) {
  CommandFixture f;
  // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here. A
  // command that opened the path before looking at its type would hang this test.
  const auto fifo = f.dir.path() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Links are followed before the type is judged: /dev/zero would deliver bytes without end and
  // /dev/null none, and both count as not regular. The dangling link leads to nothing and so
  // counts as missing.
  std::filesystem::create_symlink("/dev/zero", f.dir.path() / "zero.wav");
  std::filesystem::create_symlink("/dev/null", f.dir.path() / "null.mp3");
  std::filesystem::create_symlink(f.dir.path() / "gone.wav", f.dir.path() / "dangling.wav");
  // The kernel's files look regular to stat: one never answers (/proc/kmsg), the others refuse the decoder.
  std::filesystem::create_symlink("/proc/self/status", f.dir.path() / "status.wav");
  const std::pair<std::string, const char*> cases[] = {
      {"pipe.wav", "Not a regular file: "},   {"zero.wav", "Not a regular file: "},
      {"null.mp3", "Not a regular file: "},   {"missing.wav", "File not found: "},
      {"dangling.wav", "File not found: "},   {"/proc/self/status", "Not a regular file: "},
      {"/proc/kmsg", "Not a regular file: "}, {"/sys/kernel/uevent_seqnum", "Not a regular file: "},
      {"status.wav", "Not a regular file: "},
  };
  auto c = f.ctx("transcribe_audio_file");
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    // Joining with an absolute path drops the left side, so "/proc/kmsg" stays as it is while
    // "pipe.wav" lands in the test's folder.
    const auto path = (f.dir.path() / name).string();
    auto answer = bound<&transcribe_audio_file>(
        c, Args(nlohmann::json{{"file_path", path}, {"save_to_history", false}, {"paste_result", false}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error + path);
  }
  // Checked once after the loop, and so for all the cases together: the path is judged before the
  // indicator is shown and before a model is loaded.
  EXPECT_TRUE(f.indicator->calls.empty());
  EXPECT_EQ(f.engine->loads, 0);
}

TEST(TranscribeAudioFile, AnswersTheResultAndShowsTheIndicatorOnlyWhileItWorks) {
  CommandFixture f;
  std::vector<float> tone(3200, 0.2f);
  auto file = f.dir.path() / "talk.wav";
  ASSERT_TRUE(audio_toolkit::write_wav_file(file, tone));
  auto c = f.ctx("transcribe_audio_file");

  // A folder exists too, but gets the same answer as a pipe or a device, again without a flicker
  // of the indicator.
  auto folder = bound<&transcribe_audio_file>(
      c,
      Args(nlohmann::json{{"file_path", f.dir.path().string()}, {"save_to_history", false}, {"paste_result", false}}));
  EXPECT_EQ(folder.error(), "Not a regular file: " + f.dir.path().string());
  EXPECT_TRUE(f.indicator->calls.empty());

  auto plain = bound<&transcribe_audio_file>(
      c, Args(nlohmann::json{{"file_path", file.string()}, {"save_to_history", false}, {"paste_result", false}}));
  ASSERT_TRUE(plain) << plain.error();
  // Comparing the dumped text fixes the order of the keys and shows that absent values are sent as
  // null instead of being left out. With nothing saved there is neither an entry id nor a file
  // name.
  EXPECT_EQ(plain.value().dump(),
            R"({"transcription":"again","post_processed_text":null,"history_entry_id":null,"file_name":null})");
  EXPECT_EQ(f.indicator->calls, (std::vector<std::string>{"transcribing", "idle"}));

  auto saved = bound<&transcribe_audio_file>(
      c, Args(nlohmann::json{{"file_path", file.string()}, {"save_to_history", true}, {"paste_result", false}}));
  ASSERT_TRUE(saved) << saved.error();
  // Only the start of the name is checked, because this fixture gives the history no clock of its
  // own and the rest is not known in advance.
  EXPECT_TRUE(saved.value()["file_name"].get<std::string>().starts_with("velmar-upload-"));
  EXPECT_TRUE(saved.value()["history_entry_id"].is_number_integer());

  // Two spaces count as no speech here, whereas the retry command accepts white space and refuses
  // only an empty text.
  f.engine->text = "  ";
  auto silent = bound<&transcribe_audio_file>(
      c, Args(nlohmann::json{{"file_path", file.string()}, {"save_to_history", false}, {"paste_result", false}}));
  EXPECT_EQ(silent.error(), "No speech detected in the audio file");
  // The indicator returns to idle on the failing path as well; otherwise it would stay on after an
  // error.
  EXPECT_EQ(f.indicator->calls.back(), "idle");
}

TEST(QueueCommands, AnswerWithTheQueueTexts) {
  CommandFixture f;
  // No worker is run in this test, so the jobs stay unfinished until the commands below cancel
  // them.
  auto queue = f.restore();
  auto c = f.ctx("enqueue_file_transcriptions");
  auto file = f.audio("a.mp3");
  // Three items give two jobs: the path that does not exist is dropped without an error and
  // without using up an id, hence "1" and "2". The same file listed twice is no duplicate to the
  // queue and gets a job each time.
  nlohmann::json items = {{{"file_path", file}, {"save_to_history", false}, {"paste_result", false}},
                          {{"file_path", "/nowhere.mp3"}, {"save_to_history", false}, {"paste_result", false}},
                          {{"file_path", file}, {"save_to_history", true}, {"paste_result", false}}};
  auto ids = enqueue_file_transcriptions(c, Args(nlohmann::json{{"request", {{"items", items}}}}), *queue);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(ids.value().dump(), R"(["1","2"])");
  // The empty list is spelled out as an array, since a bare pair of braces would not give the JSON
  // library an empty array. The answer is an empty list, not an error.
  auto empty =
      enqueue_file_transcriptions(c, Args(nlohmann::json{{"request", {{"items", nlohmann::json::array()}}}}), *queue);
  EXPECT_EQ(empty.value().dump(), "[]");

  auto snapshot = get_file_transcription_queue(c, Args(), *queue).value();
  EXPECT_EQ(snapshot["jobs"].size(), 2u);
  EXPECT_EQ(snapshot["is_processing"], true);

  // Cancelling makes job 1 a finished one, which is why it can be deleted further down, while job
  // 2, still waiting, cannot.
  EXPECT_TRUE(cancel_file_transcription_job(c, Args(nlohmann::json{{"job_id", "1"}}), *queue).value().is_null());
  EXPECT_EQ(delete_file_transcription_job(c, Args(nlohmann::json{{"job_id", "2"}}), *queue).error(),
            "Cannot delete a job that is still processing");
  EXPECT_TRUE(delete_file_transcription_job(c, Args(nlohmann::json{{"job_id", "1"}}), *queue).value().is_null());
  // Once deleted, the id is unknown to the queue, and a cancel reports that instead of passing
  // silently.
  EXPECT_EQ(cancel_file_transcription_job(c, Args(nlohmann::json{{"job_id", "1"}}), *queue).error(), "Job not found");

  // The clear command finds the queue itself.
  f.state.manage(queue);
  // Clearing removes finished jobs only, so job 2 has to be cancelled first for the queue to end
  // up empty.
  EXPECT_TRUE(cancel_file_transcription_job(c, Args(nlohmann::json{{"job_id", "2"}}), *queue));
  EXPECT_TRUE(bound<&clear_finished_file_transcription_jobs>(c, Args()).value().is_null());
  EXPECT_TRUE(queue->snapshot().jobs.empty());
}

}  // namespace
}  // namespace velmar::commands
