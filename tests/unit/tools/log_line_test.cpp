// The tools write their log records to stderr in the application's line format, in UTC, and keep stdout for
// their output alone.
#include "base/log_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/details/log_msg.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

struct LogLine {
  Clock::time_point when;
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

// Reads a line of the form the application writes; nothing when the line has another form.
std::optional<LogLine> parse_line(const std::string& line) {
  static const std::regex form(R"(^\[(\d{4})-(\d\d)-(\d\d)\]\[(\d\d):(\d\d):(\d\d)\]\[([^\]]+)\]\[([A-Z]+)\] (.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  const std::map<std::string, spdlog::level::level_enum> levels = {{"TRACE", spdlog::level::trace},
                                                                   {"DEBUG", spdlog::level::debug},
                                                                   {"INFO", spdlog::level::info},
                                                                   {"WARN", spdlog::level::warn},
                                                                   {"ERROR", spdlog::level::err}};
  auto level = levels.find(m[8].str());
  if (level == levels.end()) return std::nullopt;
  return LogLine{Clock::from_time_t(timegm(&tm)), m[7].str(), level->second, m[9].str()};
}

// The line the application's formatter writes for the same record.
std::string app_line(const LogLine& record) {
  spdlog::details::log_msg msg(record.when, spdlog::source_loc{}, record.target, record.level, record.message);
  spdlog::memory_buf_t out;
  base::log::make_line_formatter()->format(msg, out);
  return std::string(out.data(), out.size());
}

struct ToolCase {
  const char* name;
  std::function<std::vector<std::string>(const fs::path& data_dir)> argv;
};

TEST(ToolLogLine, ToolsLogToStderrInTheApplicationsFormat) {
  const ToolCase cases[] = {
      {"velmar-settings",
       [](const fs::path& d) {
         return std::vector<std::string>{VELMAR_SETTINGS_PROGRAM, "--data-dir", d, "get"};
       }},
      {"velmar-invoke",
       [](const fs::path& d) {
         return std::vector<std::string>{VELMAR_INVOKE_PROGRAM, "--data-dir", d, "get_app_settings"};
       }},
  };
  for (const auto& tool : cases) {
    SCOPED_TRACE(tool.name);
    test_support::TempDir scratch;
    const fs::path data = scratch.path() / "data";
    fs::create_directories(data);
    // A store that is not a JSON object: the settings warn and go on with the defaults.
    std::ofstream(data / "settings_store.json") << "[1, 2]";
    // A zone nine hours off UTC shows a line stamped in local time.
    const std::map<std::string, std::string> env = {{"TZ", "Asia/Tokyo"},
                                                    {"HOME", scratch.path() / "home"},
                                                    {"XDG_DATA_HOME", scratch.path() / "xdg"},
                                                    {"XDG_CONFIG_HOME", scratch.path() / "config"}};
    const auto started = Clock::now();
    auto run = test_support::run_captured(tool.argv(data), env, scratch.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(nlohmann::json::parse(run.out, nullptr, false).is_object()) << "stdout:\n" << run.out;

    std::istringstream lines(run.err);
    int warnings = 0;
    for (std::string line; std::getline(lines, line);) {
      auto record = parse_line(line);
      ASSERT_TRUE(record) << "not a log line: " << line;
      EXPECT_EQ(app_line(*record), line + "\n");
      EXPECT_LT(std::chrono::abs(record->when - started), std::chrono::minutes(10)) << line;
      if (record->level == spdlog::level::warn) ++warnings;
    }
    EXPECT_GT(warnings, 0) << "stderr:\n" << run.err;
  }
}

}  // namespace
