/*
 * Calls parse_cli directly with argument lists and checks the outcome it returns. The outcome
 * either carries args, or has none and gives an exit code with text in out or err.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(Cli, FlagsSetTheirFields) {
  auto outcome = parse_cli(
      {"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process", "--cancel", "--debug"});
  ASSERT_TRUE(outcome.args);
  EXPECT_TRUE(outcome.args->start_hidden && outcome.args->no_tray && outcome.args->toggle_transcription &&
              outcome.args->toggle_post_process && outcome.args->cancel && outcome.args->debug);
  // An empty argument list is valid and still yields args, with the flags checked here off.
  auto none = parse_cli({});
  ASSERT_TRUE(none.args);
  EXPECT_FALSE(none.args->start_hidden || none.args->debug || none.args->cancel);
}

// Help yields no args although it succeeds, so exit code 0 is what sets it apart from a refusal;
// its text goes to out and err stays empty.
TEST(Cli, HelpListsTheSixOptionsAndEndsWithZero) {
  auto outcome = parse_cli({"--help"});
  EXPECT_FALSE(outcome.args);
  EXPECT_EQ(outcome.exit_code, 0);
  for (const char* text : {"Velmar — local speech-to-text", "--start-hidden", "Start with the main window hidden",
                           "--no-tray", "Disable the system tray icon", "--toggle-transcription",
                           "--toggle-post-process", "--cancel", "--debug", "Enable debug mode with verbose logging"})
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  EXPECT_TRUE(outcome.err.empty());
}

TEST(Cli, BadArgumentsEndWithTwoAndTheParsersMessage) {
  // An unknown flag, a value given to a plain flag, a short form and a stray word.
  const std::vector<std::vector<std::string>> cases = {{"--bogus"}, {"--debug=true"}, {"-h"}, {"stray"}};
  for (const auto& argv : cases) {
    auto outcome = parse_cli(argv);
    EXPECT_FALSE(outcome.args) << argv[0];
    EXPECT_EQ(outcome.exit_code, 2) << argv[0];
    EXPECT_NE(outcome.err.find("Usage: velmar"), std::string::npos) << argv[0];
    EXPECT_TRUE(outcome.out.empty());
  }
}

}  // namespace
}  // namespace velmar
