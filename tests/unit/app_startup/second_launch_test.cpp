#include "app/second_instance.h"

#include <gtest/gtest.h>

namespace {

using velmar::SecondLaunchAction;

TEST(SecondLaunch, OptionsActInPrecedenceOrder) {
  const struct {
    std::vector<std::string> args;
    SecondLaunchAction action;
  } rows[] = {
      {{"/usr/bin/velmar"}, SecondLaunchAction::ShowMainWindow},
      {{"/usr/bin/velmar", "--toggle-transcription"}, SecondLaunchAction::ToggleTranscription},
      {{"/usr/bin/velmar", "--toggle-post-process"}, SecondLaunchAction::TogglePostProcess},
      {{"/usr/bin/velmar", "--cancel"}, SecondLaunchAction::Cancel},
      {{"velmar", "--toggle-post-process", "--toggle-transcription"}, SecondLaunchAction::ToggleTranscription},
      {{"velmar", "--cancel", "--toggle-post-process"}, SecondLaunchAction::TogglePostProcess},
      {{"velmar", "--debug", "--cancel", "--start-hidden"}, SecondLaunchAction::Cancel},
      // Whole arguments only, exactly as written.
      {{"velmar", "--cancel=true"}, SecondLaunchAction::ShowMainWindow},
      {{"velmar", "-cancel"}, SecondLaunchAction::ShowMainWindow},
      {{"velmar", "--CANCEL"}, SecondLaunchAction::ShowMainWindow},
      {{"velmar", "--toggle-transcription "}, SecondLaunchAction::ShowMainWindow},
      // The program path counts as an argument too.
      {{"--cancel"}, SecondLaunchAction::Cancel},
      {{}, SecondLaunchAction::ShowMainWindow},
  };
  for (const auto& r : rows) {
    std::string joined;
    for (const auto& a : r.args) joined += a + " ";
    EXPECT_EQ(velmar::second_launch_action(r.args), r.action) << joined;
  }
}

}  // namespace
