#include "history_fixture.h"

#include "audio_toolkit/wav_file.h"
#include "managers/history/local_time.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

namespace velmar::history::test {
namespace {

namespace fs = std::filesystem;

class UnlistedRecordingsTest : public HistoryTest {
 protected:
  static void set_modified(const fs::path& path, std::int64_t unix_seconds) {
    fs::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
  }
  static std::int64_t modified(const fs::path& path) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch())
        .count();
  }
  std::map<std::string, HistoryEntry> entries_by_file() {
    std::map<std::string, HistoryEntry> out;
    auto page = manager->get_history_entries(std::nullopt, std::nullopt);
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error());
    if (!page.ok()) return out;
    for (auto& e : page.value().entries) {
      EXPECT_TRUE(out.emplace(e.file_name, e).second) << "two rows name " << e.file_name;
    }
    return out;
  }
  std::int64_t duration_of(std::int64_t id) {
    return query_int(db(), "SELECT duration_millis FROM dictation_stats WHERE history_id = " + std::to_string(id));
  }
  // What the running program's start does.
  std::size_t recover() {
    auto stored = manager->recover_unlisted_recordings();
    EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error());
    return stored.ok() ? stored.value() : 0;
  }
  std::set<std::string> folder_names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(recordings())) names.insert(e.path().filename());
    return names;
  }
};

// What the running program's start finds in the recordings folder, and what it makes of it. `now` is the
// fixture's clock.
TEST_F(UnlistedRecordingsTest, AStartTurnsOldRecordingsWithoutARowIntoFailedEntries) {
  manager = make();
  const auto listed = save_with_file("listed.wav", "kept as it is");
  fs::create_directories(dir / "elsewhere");

  enum class Content { wav_half_second, wav_stereo_second, wav_no_samples, not_wav, empty_file, folder, link };
  struct Row {
    std::string name;
    Content content;
    std::int64_t age;              // seconds before `now`
    std::int64_t duration = -999;  // the failed entry's duration; -999: no entry
  };
  const Row rows[] = {
      {"velmar-100.wav", Content::wav_half_second, 3600, 500},
      {"velmar-upload-101.wav", Content::wav_stereo_second, 120, 1000},
      {"velmar-102.wav", Content::wav_half_second, 61, 500},  // just past a minute
      {"velmar-103.wav", Content::wav_half_second, 60},       // a minute: may still get its row
      {"velmar-104.wav", Content::wav_half_second, 0},        // being written now
      {"velmar-105.wav", Content::wav_half_second, -600},     // dated ahead of the clock
      {"velmar-106.wav", Content::not_wav, 120, -1},          // unreadable: shown all the same
      {"velmar-107.wav", Content::wav_no_samples, 120, -1},
      {"velmar-108.wav", Content::empty_file, 120, -1},
      {"listed.wav", Content::wav_half_second, 120},             // its row exists
      {"velmar-109.wav.Ab3xZ9", Content::wav_half_second, 120},  // an atomic write's temporary file
      {".velmar-recording-7-0.partial", Content::wav_half_second, 120},
      {".velmar-110.wav", Content::wav_half_second, 120},
      {"notes.txt", Content::not_wav, 120},
      {"folder.wav", Content::folder, 120},
      {"link.wav", Content::link, 120},
  };
  for (const auto& row : rows) {
    const auto path = recordings() / row.name;
    switch (row.content) {
      case Content::wav_half_second:
        write_wav(path, 1, 16000, 8000);
        break;
      case Content::wav_stereo_second:
        write_wav(path, 2, 16000, 16000);
        break;
      case Content::wav_no_samples:
        write_wav(path, 1, 16000, 0);
        break;
      case Content::not_wav:
        std::ofstream(path) << "not a recording";
        break;
      case Content::empty_file:
        std::ofstream{path};
        break;
      case Content::folder:
        fs::create_directory(path);
        break;
      case Content::link:
        write_wav(dir / "elsewhere" / "outside.wav", 1, 16000, 8000);
        set_modified(dir / "elsewhere" / "outside.wav", now - row.age);
        fs::create_symlink(dir / "elsewhere" / "outside.wav", path);
        break;
    }
    if (row.content != Content::link) set_modified(path, now - row.age);
  }
  const auto before = folder_names();
  ASSERT_EQ(entries_by_file().size(), 1u);

  manager = make();
  EXPECT_EQ(recover(), 6u);
  auto entries = entries_by_file();
  EXPECT_EQ(entries.at("listed.wav"), listed);
  std::size_t expected = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.duration == -999) {
      if (row.name != "listed.wav") EXPECT_FALSE(entries.contains(row.name));
      continue;
    }
    ++expected;
    ASSERT_TRUE(entries.contains(row.name));
    const auto& e = entries.at(row.name);
    EXPECT_EQ(e.transcription_text, "");
    EXPECT_EQ(e.timestamp, now - row.age);
    EXPECT_EQ(e.title, format_title(now - row.age));
    EXPECT_FALSE(e.saved);
    EXPECT_FALSE(e.post_process_requested);
    EXPECT_FALSE(e.post_processed_text);
    EXPECT_EQ(duration_of(e.id), row.duration);
  }
  EXPECT_EQ(entries.size(), expected);
  EXPECT_EQ(folder_names(), before) << "nothing in the folder is removed or added";
  // Oldest first: the ids follow the recordings' times.
  EXPECT_LT(entries.at("velmar-100.wav").id, entries.at("velmar-upload-101.wav").id);
  EXPECT_LT(entries.at("velmar-upload-101.wav").id, entries.at("velmar-102.wav").id);
  EXPECT_TRUE(logged("Stored 6 recordings without a history entry as failed entries"));
  EXPECT_TRUE(logged("has no readable WAV header"));

  // The next start finds nothing new; the recording that was too young then is old enough now.
  now += 600;
  manager = make();
  EXPECT_EQ(recover(), 2u);
  entries = entries_by_file();
  EXPECT_EQ(entries.size(), expected + 2);
  EXPECT_TRUE(entries.contains("velmar-103.wav"));
  EXPECT_TRUE(entries.contains("velmar-104.wav"));
}

// Retention works on rows: a recording it never saw before is now removed with its failed entry.
TEST_F(UnlistedRecordingsTest, RetentionRemovesARecoveredRecordingLikeAnyOther) {
  manager = make();
  write_wav(recordings() / "velmar-1.wav", 1, 16000, 8000);
  set_modified(recordings() / "velmar-1.wav", now - 3600);
  manager = make();
  ASSERT_EQ(recover(), 1u);

  settings = {1, RecordingRetentionPeriod::PreserveLimit};
  save_with_file("velmar-2.wav", "newer");
  auto entries = entries_by_file();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.contains("velmar-2.wav"));
  EXPECT_FALSE(fs::exists(recordings() / "velmar-1.wav"));
}

// A run killed with SIGKILL after writing recordings and before storing their rows: the next start shows
// every complete recording and leaves the half-written one's temporary file alone.
TEST_F(UnlistedRecordingsTest, RecordingsOfAKilledRunAppearAtTheNextStart) {
  manager = make();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    base::log::get("velmar_lib::audio_toolkit::audio::utils")->set_level(spdlog::level::off);
    // As a dictation does: the recording is written, and its row would follow the transcription.
    const std::vector<float> second(16000, 0.1f);
    for (int i = 0; i < 100000; ++i) {
      if (!audio_toolkit::write_wav_file(recordings() / ("velmar-" + std::to_string(1000 + i) + ".wav"), second))
        ::_exit(1);
      if (i == 2) (void)!::write(ready[1], "3", 1);
    }
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char written = 0;
  ASSERT_EQ(::read(ready[0], &written, 1), 1) << "the child wrote three recordings";
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  std::set<std::string> recordings_left, others_left;
  std::int64_t newest = 0;
  for (const auto& e : fs::directory_iterator(recordings())) {
    const std::string name = e.path().filename();
    (name.ends_with(".wav") ? recordings_left : others_left).insert(name);
    newest = std::max(newest, modified(e.path()));
  }
  ASSERT_GE(recordings_left.size(), 3u);
  ASSERT_TRUE(entries_by_file().empty());

  now = newest + 61;
  manager = make();
  recover();
  const auto entries = entries_by_file();
  std::set<std::string> listed;
  for (const auto& [name, entry] : entries) {
    listed.insert(name);
    EXPECT_EQ(entry.transcription_text, "");
    EXPECT_EQ(duration_of(entry.id), 1000) << name;
  }
  EXPECT_EQ(listed, recordings_left);
  for (const auto& other : others_left) EXPECT_TRUE(fs::exists(recordings() / other)) << other;
}

// The race that gave one recording two rows: a dictation's recording is written, its transcription and
// rewrite take more than a minute, and meanwhile another process (a developer tool) opens the history.
// Opening recovers nothing, so the dictation's save is the recording's one row, and deleting it removes
// the recording.
TEST_F(UnlistedRecordingsTest, OpeningTheHistoryLeavesADictationsRecordingToItsSave) {
  manager = make();
  const std::string name = "velmar-" + std::to_string(now - 120) + ".wav";
  write_wav(recordings() / name, 1, 16000, 8000);
  set_modified(recordings() / name, now - 120);

  auto tool = make();
  ASSERT_TRUE(tool);
  ASSERT_TRUE(tool->get_history_entries(std::nullopt, std::nullopt).ok());
  EXPECT_TRUE(entries_by_file().empty()) << "a process that opens the history stored a row";

  const auto saved = save(name, "dictated at last", 500);
  auto entries = entries_by_file();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at(name), saved);
  EXPECT_EQ(entries.at(name).transcription_text, "dictated at last");

  ASSERT_TRUE(tool->delete_history_entry(saved.id).ok());
  EXPECT_TRUE(entries_by_file().empty());
  EXPECT_FALSE(fs::exists(recordings() / name));
}

}  // namespace
}  // namespace velmar::history::test
