#include "base/user_environment.h"
#include "platform/child_process.h"
#include "platform/privacy_page.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <sstream>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

base::Result<platform::CapturedRun> run_shell(const std::string& script, const platform::RunLimits& limits = {}) {
  return platform::run_captured("/bin/sh", {"/bin/sh", "-c", script}, limits);
}

// Waits (for at most 20 s) until `done` holds; answers whether it did.
bool comes_true(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The text a detached program wrote to `mark` (it writes a temporary file and renames it), once it is there.
std::string written_by_detached(const std::filesystem::path& mark) {
  if (!comes_true([&] { return std::filesystem::exists(mark); })) return "(nothing written)";
  std::ifstream in(mark);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The state letter and process group of a process, from /proc/<pid>/stat; nothing once it is gone.
std::optional<std::pair<char, pid_t>> process_state(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  std::istringstream after_name(line.substr(line.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0, group = 0;
  if (!(after_name >> state >> parent >> group)) return std::nullopt;
  return std::make_pair(state, group);
}

bool running(pid_t pid) {
  auto state = process_state(std::to_string(pid));
  return state && state->first != 'Z';
}

// The processes of a process group that have not ended (a zombie has).
std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto state = process_state(name);
    if (state && state->first != 'Z' && state->second == group) found.push_back(std::stoi(name));
  }
  return found;
}

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(ProgramRunner, OutputIsBoundedAndTheExitCodeKept) {
  platform::RunLimits limits;
  limits.max_output_bytes = 10;
  auto ran = run_shell("head -c 100000 /dev/zero | tr '\\0' a; echo err >&2; exit 3", limits);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().exit_code, 3);
  EXPECT_EQ(ran.value().out, std::string(10, 'a'));
  EXPECT_EQ(ran.value().err, "err\n");
  EXPECT_EQ(ran.value().end, platform::RunEnd::exited);
}

TEST(ProgramRunner, AProgramThatIgnoresTheEndSignalIsKilled) {
  platform::RunLimits limits;
  limits.time_limit = 100ms;
  limits.kill_grace = 100ms;
  auto ran = run_shell("trap '' TERM; while :; do :; done", limits);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().end, platform::RunEnd::timed_out);
  EXPECT_FALSE(ran.value().exit_code.has_value());
}

// At the time limit the program's whole process group is ended: what it started ends too, also when that
// ignores the end signal, whether the program itself ends on that signal or ignores it as well.
TEST(ProgramRunner, AtTheTimeLimitNothingOfTheProgramsGroupIsLeft) {
  test_support::TempDir dir;
  const auto script = write_script(dir.path() / "hangs.sh",
                                   "[ \"$1\" = ignore ] && trap '' TERM\n"
                                   "echo $$\n"
                                   "/bin/sh -c 'trap \"\" TERM; echo $$; exec sleep 1000' &\n"
                                   "wait\n");
  for (const char* program_on_term : {"end", "ignore"}) {
    SCOPED_TRACE(program_on_term);
    platform::RunLimits limits;
    limits.time_limit = 1s;
    limits.kill_grace = 100ms;
    auto ran = platform::run_captured(script, {script.string(), program_on_term}, limits);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran.value().end, platform::RunEnd::timed_out);
    std::istringstream pids(ran.value().out);
    pid_t group = 0, started = 0;
    pids >> group >> started;
    ASSERT_GT(started, 0) << "the script's child did not start in time: " << ran.value().out;
    EXPECT_TRUE(comes_true([&] { return !running(started); })) << "process " << started << " is still running";
    EXPECT_TRUE(comes_true([&] { return running_in_group(group).empty(); }));
  }
}

// A program gets its standard streams and none of the other descriptors this program holds, also those
// without close-on-exec; started to be waited for or detached alike.
TEST(ProgramRunner, AProgramGetsOnlyItsStandardStreams) {
  test_support::TempDir dir;
  const int held_file = ::open("/dev/null", O_RDONLY);
  int held_pipe[2] = {-1, -1};
  ASSERT_EQ(::pipe(held_pipe), 0);
  ASSERT_GE(held_file, 0);

  auto ran = run_shell("ls /proc/$$/fd");
  const auto mark = dir.path() / "descriptors";
  auto started = platform::start_detached(
      "/bin/sh", {"/bin/sh", "-c", "exec > \"$0.tmp\"; ls /proc/$$/fd; mv \"$0.tmp\" \"$0\"", mark.string()});
  for (int fd : {held_file, held_pipe[0], held_pipe[1]}) ::close(fd);

  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().out, "0\n1\n2\n");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(written_by_detached(mark), "0\n1\n2\n");
}

// What this program set in its environment for itself (for the web engine) reaches none of the programs it
// starts: they get the user's environment, in which such a variable is absent, or as the user had it.
void set_variables_for_this_process() {
  ::setenv("VELMAR_TEST_USERS_OWN", "kept", 1);
  ::setenv("VELMAR_TEST_USERS_CHOICE", "mine", 1);
  ::unsetenv("VELMAR_TEST_ENGINE_ONLY");
  base::set_for_this_process("VELMAR_TEST_ENGINE_ONLY", "1");
  base::set_for_this_process("VELMAR_TEST_USERS_CHOICE", "engine");
}

constexpr const char* kPrintVariables =
    "echo \"${VELMAR_TEST_ENGINE_ONLY-absent} $VELMAR_TEST_USERS_CHOICE $VELMAR_TEST_USERS_OWN\"";

TEST(ProgramRunner, AProgramGetsTheUsersEnvironment) {
  set_variables_for_this_process();
  ASSERT_STREQ(std::getenv("VELMAR_TEST_ENGINE_ONLY"), "1");
  ASSERT_STREQ(std::getenv("VELMAR_TEST_USERS_CHOICE"), "engine");

  auto ran = run_shell(kPrintVariables);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().out, "absent mine kept\n");

  test_support::TempDir dir;
  const auto mark = dir.path() / "variables";
  ASSERT_TRUE(platform::start_detached(
      "/bin/sh",
      {"/bin/sh", "-c", std::string(kPrintVariables) + " > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", mark.string()}));
  EXPECT_EQ(written_by_detached(mark), "absent mine kept\n");
}

// While alive: SIGPIPE, SIGTERM and SIGINT ignored in this process and SIGUSR1 blocked on this thread, as a
// library or another part of the program may leave them; everything as it was afterwards.
class IgnoredAndBlockedSignals {
 public:
  IgnoredAndBlockedSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < kIgnored.size(); ++i) ::sigaction(kIgnored[i], &ignore, &saved_[i]);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved_mask_);
  }
  ~IgnoredAndBlockedSignals() {
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    for (std::size_t i = 0; i < kIgnored.size(); ++i) ::sigaction(kIgnored[i], &saved_[i], nullptr);
  }
  IgnoredAndBlockedSignals(const IgnoredAndBlockedSignals&) = delete;
  IgnoredAndBlockedSignals& operator=(const IgnoredAndBlockedSignals&) = delete;

 private:
  static constexpr std::array<int, 3> kIgnored{SIGPIPE, SIGTERM, SIGINT};
  std::array<struct sigaction, 3> saved_{};
  sigset_t saved_mask_{};
};

// The ignored and blocked signals (SigIgn, SigBlk) of a /proc/<pid>/status text as "ignored/blocked" masks
// in hex, "(missing)" for a field the text lacks. The signals the C library keeps for itself (those below
// SIGRTMIN that are no standard signal) are left out: its own start of a program sets them as it needs.
std::string ignored_and_blocked(const std::string& status) {
  std::uint64_t library_own = 0;
  for (int signal = 32; signal < SIGRTMIN; ++signal) library_own |= std::uint64_t{1} << (signal - 1);
  auto field = [&](const std::string& name) -> std::string {
    auto at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) return "(missing)";
    at += name.size() + 3;
    const auto mask = std::stoull(status.substr(at, status.find('\n', at) - at), nullptr, 16) & ~library_own;
    std::ostringstream hex;
    hex << std::hex << mask;
    return hex.str();
  };
  return field("SigIgn") + "/" + field("SigBlk");
}

// A program starts with every signal's default action and none blocked, whatever this program ignores or
// its starting thread blocks: a paste script or ffmpeg ends on a broken pipe or the end signal as it should.
TEST(ProgramRunner, AProgramStartsWithDefaultSignalsAndNoneBlocked) {
  test_support::TempDir dir;
  const auto mark = dir.path() / "status";
  base::Result<platform::CapturedRun> ran = base::err("not run");
  base::Status started = base::err("not started");
  {
    IgnoredAndBlockedSignals setup;
    ran = platform::run_captured("/bin/cat", {"/bin/cat", "/proc/self/status"}, {});
    started = platform::start_detached("/bin/cp", {"/bin/cp", "/proc/self/status", mark.string()});
  }
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ignored_and_blocked(ran.value().out), "0/0");
  ASSERT_TRUE(started) << started.error();
  // The copy is complete up to the fields read here once the line after them is in.
  std::string copied;
  EXPECT_TRUE(comes_true([&] {
    std::ifstream in(mark);
    copied.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return copied.find("\nSigCgt:") != std::string::npos;
  })) << copied;
  EXPECT_EQ(ignored_and_blocked(copied), "0/0");
}

TEST(ProgramReplacement, TheNewProgramGetsTheUsersEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_variables_for_this_process();
        (void)platform::replace_running_program("/bin/sh",
                                                {"/bin/sh", "-c", std::string(kPrintVariables) + " >&2; exit 3"});
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(3), "absent mine kept");
}

TEST(ProgramRunner, AChildHoldingTheStreamsDoesNotHoldTheCaller) {
  auto ran = run_shell("sleep 30 & echo started");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().exit_code, 0);
  EXPECT_EQ(ran.value().out, "started\n");
}

TEST(ProgramRunner, AProgramThatCannotStart) {
  test_support::TempDir dir;
  auto ran = platform::run_captured(dir.path() / "missing", {"missing"}, {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "No such file or directory");
  auto not_a_program = platform::run_captured(dir.path(), {"dir"}, {});
  ASSERT_FALSE(not_a_program);
}

// Whichever way a run ends early, the program is gone (killed and reaped) before the call returns: its
// process id no longer names a child of ours.
TEST(ProgramRunner, AnEarlyEndLeavesNoChildBehind) {
  enum class SinkKind : std::uint16_t { Refused = 77 };
  struct Case {
    const char* name;
    std::chrono::milliseconds grace;
    bool stop;
    bool sink_refuses;
    std::optional<platform::RunEnd> end;  // none: the run fails with the sink's error
  };
  for (const Case& c : {Case{"time limit", 0ms, false, false, platform::RunEnd::timed_out},
                        Case{"time limit after a grace period", 50ms, false, false, platform::RunEnd::timed_out},
                        Case{"stop", 0ms, true, false, platform::RunEnd::stopped},
                        Case{"the output sink refuses", 0ms, false, true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    platform::RunLimits limits;
    // The shell must have written its pid before it is ended, however slowly a loaded machine starts it: the
    // stop waits for it, and the time limit leaves it ample room.
    limits.time_limit = c.stop || c.sink_refuses ? 60s : 2s;
    limits.kill_grace = c.grace;
    limits.stop = stop.get_token();
    std::atomic<bool> wrote{false};
    std::jthread stopper;
    if (c.stop)
      stopper = std::jthread([&] {
        wrote.wait(false);
        stop.request_stop();
      });
    std::string out;
    auto sink = [&](const char* data, std::size_t size) -> base::Status {
      out.append(data, size);
      wrote = true;
      wrote.notify_all();
      if (c.sink_refuses) return base::err("enough", SinkKind::Refused);
      return base::ok_status();
    };
    const auto started = std::chrono::steady_clock::now();
    auto ran = platform::run_captured("/bin/sh", {"/bin/sh", "-c", "echo $$; exec sleep 60"}, limits, sink);
    wrote = true;  // lets the stopper end even when the shell never wrote
    wrote.notify_all();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    if (c.end) {
      ASSERT_TRUE(ran);
      EXPECT_EQ(ran.value().end, *c.end);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.failure().message, "enough");
      EXPECT_EQ(ran.failure().kind, SinkKind::Refused);
    }
    ASSERT_FALSE(out.empty());
    const pid_t pid = std::stoi(out);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "process " << pid << " is still a child";
    EXPECT_EQ(errno, ECHILD);
  }
}

// What a program wrote just before it exited is still in the pipe when its end is noticed; it is read whole
// however slowly the caller takes it.
TEST(ProgramRunner, OutputStillInThePipeAtExitIsReadWhole) {
  std::size_t taken = 0;
  auto slow_sink = [&](const char*, std::size_t size) -> base::Status {
    std::this_thread::sleep_for(300ms);
    taken += size;
    return base::ok_status();
  };
  auto ran = platform::run_captured("/bin/sh", {"/bin/sh", "-c", "head -c 200000 /dev/zero"}, {}, slow_sink);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().exit_code, 0);
  EXPECT_EQ(taken, 200000u);
}

TEST(DetachedStart, TheProgramRunsAndIsNotLeftAsAChildOfOurs) {
  test_support::TempDir dir;
  const auto mark = dir.path() / "ran";
  ASSERT_TRUE(platform::start_detached(
      "/bin/sh", {"/bin/sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", mark.string()}));
  pid_t pid = 0;
  std::istringstream(written_by_detached(mark)) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(DetachedStart, AProgramThatCannotStartSaysWhy) {
  test_support::TempDir dir;
  auto started = platform::start_detached(dir.path() / "missing", {"missing"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
}

// The settings program is looked up on PATH and started on its microphone panel, and is not left as a
// child of ours; without it the page is said to be missing.
TEST(PrivacyPage, StartsTheDesktopSettingsOnTheMicrophonePanel) {
  test_support::TempDir dir;
  const auto mark = dir.path() / "args";
  const auto program = dir.path() / "gnome-control-center";
  std::ofstream(program) << "#!/bin/sh\necho \"$@\" > '" << mark.string() << ".tmp' && /bin/mv '" << mark.string()
                         << ".tmp' '" << mark.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const char* saved = std::getenv("PATH");
  const std::string saved_path = saved ? saved : "";
  ::setenv("PATH", ("relative:" + dir.path().string()).c_str(), 1);
  auto opened = platform::open_microphone_privacy_page();
  ::setenv("PATH", (dir.path() / "none").c_str(), 1);
  auto missing = platform::open_microphone_privacy_page();
  ::setenv("PATH", saved_path.c_str(), 1);

  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(written_by_detached(mark), "microphone\n");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left to reap";
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "this desktop has no microphone privacy page");
}

}  // namespace
