/*
 * Checks the log from the text of a line to the decision whether it is written. The formatter is
 * called directly with a fixed time, and the capped file sink is driven through a real logger on a
 * temporary file that is then read back. The last tests cover the two filters: one compares a
 * record's level with a stored number for the file, the other parses target directives for the
 * console.
 */
#include "app/logging.h"

#include "base/log_line.h"
#include "shellkit/logging_plugin.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

TEST(LogLine, FormatIsBracketedUtcWithCapitalLevel) {
  auto formatter = base::log::make_line_formatter();
  struct Row {
    level_enum level;
    const char* text;
  } rows[] = {{spdlog::level::trace, "TRACE"}, {spdlog::level::debug, "DEBUG"}, {spdlog::level::info, "INFO"},
              {spdlog::level::warn, "WARN"},   {spdlog::level::err, "ERROR"},   {spdlog::level::critical, "ERROR"}};
  // 2025-03-01 08:15:02 UTC, whatever the local zone says.
  setenv("TZ", "Asia/Tokyo", 1);
  // Makes the C library read the changed TZ. Tokyo is nine hours ahead of UTC, so a formatter
  // using local time would print 17:15:02 and fail.
  tzset();
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1740816902));
  for (const auto& row : rows) {
    spdlog::details::log_msg msg(when, spdlog::source_loc{}, "velmar_lib::utils", row.level,
                                 "Operation cancellation completed - returned to idle state");
    spdlog::memory_buf_t out;
    formatter->format(msg, out);
    EXPECT_EQ(std::string(out.data(), out.size()), std::string("[2025-03-01][08:15:02][velmar_lib::utils][") +
                                                       row.text +
                                                       "] Operation cancellation completed - returned to idle state\n");
  }
  unsetenv("TZ");
  tzset();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void log_through(const std::shared_ptr<spdlog::sinks::sink>& sink, const std::string& text) {
  spdlog::logger logger("velmar_lib::test", sink);
  // Opens the logger fully, so that whatever is missing from the file was left out by the sink;
  // the flush puts the text on disk before the test reads it.
  logger.set_level(spdlog::level::trace);
  logger.info("{}", text);
  logger.flush();
}

TEST(LogFile, AWriteThatWouldPassTheLimitStartsANewFile) {
  test_support::TempDir dir;
  auto file = dir.path() / "velmar.log";
  // Ten bytes short of the limit. "fresh start" with its line break is already 12 bytes before the
  // bracketed prefix, so the write cannot fit and the old content goes first.
  std::ofstream(file, std::ios::binary) << std::string(499'990, 'x');
  auto sink = shellkit::logging::make_capped_file_sink(file, 500'000);
  log_through(sink, "fresh start");
  auto content = read_all(file);
  EXPECT_EQ(content.find('x'), std::string::npos);
  EXPECT_NE(content.find("[INFO] fresh start\n"), std::string::npos);
}

TEST(LogFile, AppendsBelowTheLimitAndRestartsAFullFileAtOpen) {
  test_support::TempDir dir;
  auto file = dir.path() / "velmar.log";
  std::ofstream(file, std::ios::binary) << "earlier run\n";
  log_through(shellkit::logging::make_capped_file_sink(file, 500'000), "second run");
  EXPECT_EQ(read_all(file).rfind("earlier run\n", 0), 0u);

  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(500'000, 'x');
  auto sink = shellkit::logging::make_capped_file_sink(file, 500'000);
  // A file already at the limit is emptied when the sink is made, before anything is logged.
  EXPECT_EQ(fs::file_size(file), 0u);
  log_through(sink, "after full");
  EXPECT_EQ(read_all(file).find('x'), std::string::npos);
}

TEST(FileLevel, RecordPassesUpToTheStoredNumber) {
  const level_enum levels[] = {spdlog::level::err, spdlog::level::warn, spdlog::level::info, spdlog::level::debug,
                               spdlog::level::trace};
  for (std::uint8_t stored : {1, 2, 3, 4, 5, 9}) {
    FILE_LOG_LEVEL.store(stored);
    for (size_t i = 0; i < 5; ++i) {
      // `levels` runs from most to least severe, so position i needs a stored number of at least i
      // + 1. A stored 3 passes error, warn and info; 9 is treated as 5 and passes everything.
      bool expected = (i + 1) <= std::min<std::uint8_t>(stored, 5);
      EXPECT_EQ(file_log_filter(levels[i]), expected) << int(stored) << " " << i;
    }
  }
  // The level is a global, so it is put back for tests that run later in the same process.
  FILE_LOG_LEVEL.store(4);
}

TEST(ConsoleFilter, DirectivesDecideByLongestTargetPrefix) {
  std::string error;
  // The audio target matches both commands directives, and the longer one wins: its limit is
  // error, so a warning is refused although the shorter prefix would allow debug. Targets that
  // match neither use the bare `warn`.
  auto filter = ConsoleFilter::parse("warn,velmar_lib::commands=debug,velmar_lib::commands::audio=error", &error);
  ASSERT_TRUE(filter) << error;
  EXPECT_TRUE(filter->allows("velmar_lib::utils", spdlog::level::warn));
  EXPECT_FALSE(filter->allows("velmar_lib::utils", spdlog::level::info));
  EXPECT_TRUE(filter->allows("velmar_lib::commands", spdlog::level::debug));
  EXPECT_FALSE(filter->allows("velmar_lib::commands::audio", spdlog::level::warn));

  // A target without a level lets everything through for itself, and with no bare level given,
  // other targets are refused even errors.
  auto only_target = ConsoleFilter::parse("velmar_lib::shortcut", &error);
  ASSERT_TRUE(only_target);
  EXPECT_TRUE(only_target->allows("velmar_lib::shortcut", spdlog::level::trace));
  EXPECT_FALSE(only_target->allows("velmar_lib::utils", spdlog::level::err));
}

// An unset or blank value quietly means info, while one that cannot be parsed also gives info but
// leaves a warning that quotes it.
TEST(ConsoleFilter, MissingBlankOrBadValueFallsBackToInfo) {
  struct Row {
    std::optional<std::string> value;
    bool warns;
  } rows[] = {{std::nullopt, false}, {"   \t ", false}, {"velmar_lib=loud", true}, {"=info", true}, {"a b", true}};
  for (const auto& row : rows) {
    std::string warning;
    auto filter = console_filter_from(row.value, &warning);
    EXPECT_TRUE(filter.allows("anything", spdlog::level::info));
    EXPECT_FALSE(filter.allows("anything", spdlog::level::debug));
    EXPECT_EQ(!warning.empty(), row.warns) << row.value.value_or("<unset>");
    if (row.warns) {
      EXPECT_NE(warning.find("'" + *row.value + "'"), std::string::npos);
      EXPECT_NE(warning.find("falls back to info level"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velmar
