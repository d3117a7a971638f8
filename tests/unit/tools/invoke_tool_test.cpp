// velmar-invoke as a user runs it: --list, arguments refused, the history left alone, and a signal that
// stops what a call started.
#include "app/bridge/command_table.h"
#include "audio_toolkit/wav_file.h"
#include "managers/history/history_manager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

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

// The tool started in the background with PATH leading to `bin` first; its output goes to files in `scratch`.
pid_t start_invoke(const std::vector<std::string>& arguments, const std::filesystem::path& bin,
                   const std::filesystem::path& scratch) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PATH=", 0) != 0) environment.push_back(*e);
  const char* path = std::getenv("PATH");
  environment.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  std::vector<std::string> argv{VELMAR_INVOKE_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> envp, args;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (scratch / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_script(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Ctrl+C or a termination request while a file's transcription waits for the external decoder (stand-ins on
// PATH: an ffmpeg that is there, an ffprobe that never answers): the decoder is gone when the tool has
// ended, with 128 + the signal's number.
TEST(InvokeTool, SignalStopsTheDecoderTheCallStartedBeforeTheToolEnds) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    test_support::TempDir scratch;
    const auto bin = scratch.path() / "bin", decoder_pid = scratch.path() / "ffprobe.pid";
    std::filesystem::create_directories(bin);
    write_script(bin / "ffmpeg", "#!/bin/sh\nexit 0\n");
    write_script(bin / "ffprobe", "#!/bin/sh\necho $$ >'" + decoder_pid.string() + "'\nexec sleep 300\n");
    const auto audio = scratch.path() / "speech.mp3";
    std::ofstream(audio) << "not really audio";
    const nlohmann::json request{{"filePath", audio.string()}, {"saveToHistory", false}, {"pasteResult", false}};

    const pid_t tool =
        start_invoke({"--data-dir", (scratch.path() / "data").string(), "transcribe_audio_file", request.dump()}, bin,
                     scratch.path());
    ASSERT_GT(tool, 0);
    // The decoder has written its whole line once it is running.
    int status = 0;
    bool tool_ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (file_text(decoder_pid).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !(tool_ended = ::waitpid(tool, &status, WNOHANG) == tool))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string started = file_text(decoder_pid);
    if (started.find('\n') == std::string::npos) {
      if (!tool_ended) {
        ::kill(tool, SIGKILL);
        ::waitpid(tool, nullptr, 0);
      }
      FAIL() << "the decoder never started: " << file_text(scratch.path() / "stdout")
             << file_text(scratch.path() / "stderr");
    }
    const pid_t decoder = std::stoi(started);

    ASSERT_EQ(::kill(tool, signal), 0);
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    const bool decoder_gone = ::kill(decoder, 0) != 0 && errno == ESRCH;
    if (!decoder_gone) ::kill(decoder, SIGKILL);
    EXPECT_TRUE(decoder_gone) << "the decoder outlived the tool";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << file_text(scratch.path() / "stderr");
    EXPECT_EQ(file_text(scratch.path() / "stdout"), "");
  }
}

}  // namespace
