/*
 * Runs real programs, mostly through /bin/sh, to pin down what run_program reports about output,
 * exit codes, timeouts and failed starts.
 */
#include "platform/program_runner.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramRunner, OutputIsBoundedAndTheExitCodeKept) {
  platform::ProgramLimits limits;
  // The pipeline writes 100000 bytes, so the cap must cut the stored text without stopping the
  // script before its exit 3.
  limits.max_output_bytes = 10;
  auto ran =
      platform::run_program("/bin/sh", {"-c", "head -c 100000 /dev/zero | tr '\\0' a; echo err >&2; exit 3"}, limits);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().exit_code, 3);
  EXPECT_EQ(ran.value().standard_output, std::string(10, 'a'));
  EXPECT_EQ(ran.value().standard_error, "err\n");
  EXPECT_FALSE(ran.value().timed_out);
}

TEST(ProgramRunner, AProgramThatIgnoresTheEndSignalIsKilled) {
  platform::ProgramLimits limits;
  limits.timeout = std::chrono::milliseconds(100);
  limits.kill_grace = std::chrono::milliseconds(100);
  // The trap makes the shell ignore TERM, so only a signal it cannot catch ends the loop, which
  // leaves no exit code.
  auto ran = platform::run_program("/bin/sh", {"-c", "trap '' TERM; while :; do :; done"}, limits);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran.value().timed_out);
  EXPECT_FALSE(ran.value().exit_code.has_value());
}

TEST(ProgramRunner, AChildHoldingTheStreamsDoesNotHoldTheCaller) {
  // The background sleep inherits the shell's output streams, so waiting for their end would take
  // 30 seconds.
  auto ran = platform::run_program("/bin/sh", {"-c", "sleep 30 & echo started"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().exit_code, 0);
  EXPECT_EQ(ran.value().standard_output, "started\n");
}

TEST(ProgramRunner, AProgramThatCannotStart) {
  test_support::TempDir dir;
  auto ran = platform::run_program(dir.path() / "missing", {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "No such file or directory");
  auto not_a_program = platform::run_program(dir.path(), {});
  ASSERT_FALSE(not_a_program);
}

}  // namespace
