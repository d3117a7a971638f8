#include "platform/child_process.h"
#include "platform/privacy_page.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

base::Result<platform::CapturedRun> run_shell(const std::string& script, const platform::RunLimits& limits = {}) {
  return platform::run_captured("/bin/sh", {"/bin/sh", "-c", script}, limits);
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
    limits.time_limit = c.stop || c.sink_refuses ? 60s : 100ms;
    limits.kill_grace = c.grace;
    limits.stop = stop.get_token();
    std::jthread stopper;
    if (c.stop)
      stopper = std::jthread([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
      });
    std::string out;
    auto sink = [&](const char* data, std::size_t size) -> base::Status {
      out.append(data, size);
      if (c.sink_refuses) return base::err("enough", 77);
      return base::ok_status();
    };
    const auto started = std::chrono::steady_clock::now();
    auto ran = platform::run_captured("/bin/sh", {"/bin/sh", "-c", "echo $$; exec sleep 60"}, limits, sink);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    if (c.end) {
      ASSERT_TRUE(ran);
      EXPECT_EQ(ran.value().end, *c.end);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.failure().message, "enough");
      EXPECT_EQ(ran.failure().kind, 77);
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
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(mark));
  pid_t pid = 0;
  std::ifstream(mark) >> pid;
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
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  std::string args;
  std::getline(std::ifstream(mark), args);
  EXPECT_EQ(args, "microphone");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left to reap";
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "this desktop has no microphone privacy page");
}

}  // namespace
