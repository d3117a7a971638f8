// velmar-invoke --list: every command of the table, in registration order, with whether this build has it.
#include "app/bridge/command_table.h"

#include <gtest/gtest.h>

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

}  // namespace
