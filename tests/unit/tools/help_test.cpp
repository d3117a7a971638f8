// Asked for help, every tool and benchmark prints its usage and stops: it runs no benchmark, loads no
// model named "--help" and calls no command of that name.
#include <gtest/gtest.h>

#include <sstream>

#include "test_support/program_run.h"
#include "test_support/temp_dir.h"
#include "tool_programs.h"

namespace {

namespace fs = std::filesystem;

bool has_usage_line(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Usage", 0) == 0) return true;
  return false;
}

TEST(ToolHelp, EveryToolAndBenchmarkPrintsItsUsageAndStops) {
  test_support::TempDir scratch;
  // Every folder a tool could write to is a fresh one that must stay empty.
  const fs::path home = scratch.path() / "home", data = scratch.path() / "data", config = scratch.path() / "config",
                 tmp = scratch.path() / "tmp";
  for (const auto& dir : {home, data, config, tmp}) fs::create_directories(dir);
  const std::map<std::string, std::string> env = {
      {"HOME", home}, {"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", config}, {"TMPDIR", tmp}};

  ASSERT_GT(std::size(kToolPrograms), 0u);
  for (const auto& [name, path] : kToolPrograms) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(name) + " " + flag);
      auto run = test_support::run_captured({path, flag}, env, scratch.path());
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(has_usage_line(run.out)) << "stdout:\n" << run.out;
      EXPECT_EQ(run.err, "");
      for (const auto& dir : {home, data, config, tmp}) EXPECT_TRUE(fs::is_empty(dir)) << dir;
    }
  }
}

}  // namespace
