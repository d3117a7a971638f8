// velmar-invoke --list: every command of the table, in registration order, with whether this build has it.
#include "app/bridge/command_table.h"
#include "audio_toolkit/wav_file.h"
#include "managers/history/history_manager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>

#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

TEST(InvokeTool, ListsEveryCommandInOrderWithItsAvailability) {
  test_support::TempDir scratch;
  // No data folder is needed to list: HOME leads nowhere.
  auto run = test_support::run_captured({VELMAR_INVOKE_PROGRAM, "--list"},
                                        {{"HOME", "/nonexistent"}, {"XDG_DATA_HOME", ""}}, scratch.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;

  std::vector<std::pair<std::string, std::string>> listed;  // name, the rest of the line
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto gap = line.find(' ');
    ASSERT_NE(gap, std::string::npos) << line;
    listed.emplace_back(line.substr(0, gap), line.substr(line.find_first_not_of(' ', gap)));
  }
  const auto& table = velmar::bridge::command_table();
  ASSERT_EQ(listed.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(listed[i].first, table[i].name);
    EXPECT_EQ(listed[i].second, table[i].body ? "available" : "not available in this build") << table[i].name;
  }
}

TEST(InvokeTool, RefusesArgumentsThatAreNotJsonBeforeStarting) {
  test_support::TempDir scratch;
  const auto data = scratch.path() / "data";
  auto run = test_support::run_captured({VELMAR_INVOKE_PROGRAM, "--data-dir", data, "get_app_settings", "{oops"}, {},
                                        scratch.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("not valid JSON"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(data));
}

// The run that gave a dictation's recording a second row: the program had written the recording, and its
// transcription and rewrite took over a minute; meanwhile the tool read the history. The tool stores nothing
// for the recording, so the dictation's save is its one row.
TEST(InvokeTool, LeavesARecordingOnItsWayToItsRowAlone) {
  namespace fs = std::filesystem;
  test_support::TempDir scratch;
  const auto data = scratch.path() / "data";
  fs::create_directories(data / "recordings");
  const auto wav = data / "recordings" / "velmar-1740819780.wav";
  ASSERT_TRUE(velmar::audio_toolkit::write_wav_file(wav, std::vector<float>(16000, 0.1f)));
  fs::last_write_time(wav, fs::last_write_time(wav) - std::chrono::minutes(2));

  auto run = test_support::run_captured({VELMAR_INVOKE_PROGRAM, "--data-dir", data, "get_history_entries", "{}"}, {},
                                        scratch.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out),
            (nlohmann::json{{"entries", nlohmann::json::array()}, {"has_more", false}}));

  velmar::history::HistoryManagerOptions options;
  options.data_dir = data;
  auto history = velmar::history::HistoryManager::create(std::move(options));
  ASSERT_TRUE(history) << history.error();
  auto saved = history.value()->save_transcription({"velmar-1740819780.wav", "dictated at last"});
  ASSERT_TRUE(saved) << saved.error();
  auto entries = history.value()->get_history_entries(std::nullopt, std::nullopt);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries.value().entries.size(), 1u);
  EXPECT_EQ(entries.value().entries[0], saved.value());
  EXPECT_TRUE(fs::exists(wav));
}

}  // namespace
