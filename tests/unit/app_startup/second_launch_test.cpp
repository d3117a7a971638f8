/*
 * Covers what happens when the program is started again while it is running. The first part maps
 * the new launch's arguments to a single action with second_launch_action; the second passes a
 * toggle to forward_second_launch_toggle, which looks up the coordinator in the AppState. A
 * recording action stands behind the coordinator and keeps the calls as text for comparison.
 */
#include "app/second_instance.h"
#include "dictation/actions.h"
#include "dictation/environment.h"
#include "dictation/transcription_coordinator.h"
#include "settings/settings_access.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using velmar::SecondLaunchAction;

TEST(SecondLaunch, OptionsActInPrecedenceOrder) {
  // Precedence is fixed and does not follow the order of the arguments: transcription toggle, then
  // post-process toggle, then cancel. So "--cancel --toggle-post-process" toggles, and with none
  // of the three present the main window is shown.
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
    // Joined for the failure message, as the rows have no names of their own.
    for (const auto& a : r.args) joined += a + " ";
    EXPECT_EQ(velmar::second_launch_action(r.args), r.action) << joined;
  }
}

}  // namespace

namespace {

// Counts what reaches the dictation actions from a second launch.
class RecordedAction final : public velmar::dictation::ShortcutAction {
 public:
  void start(shellkit::AppState&, const std::string& id, const std::string& hotkey) override {
    calls.push_back("start " + id + " " + hotkey);
  }
  // Stops are recorded as well, so an unexpected one would break the exact comparison in the test.
  void stop(shellkit::AppState&, const std::string& id, const std::string& hotkey) override {
    calls.push_back("stop " + id + " " + hotkey);
  }
  std::vector<std::string> calls;
};

TEST(SecondLaunch, TogglesReachTheCoordinatorAsTogglePressesEvenInPushToTalk) {
  test_support::TempDir dir;
  shellkit::AppState state;
  auto store = std::make_shared<velmar::settings::SettingsStore>(velmar::settings::SettingsStore::Options{
      dir.path() / "data", dir.path() / "settings.key", std::chrono::hours(1)});
  // Push-to-talk is switched on so that the test shows the launch acting as a toggle in spite of
  // the setting.
  ASSERT_TRUE(velmar::settings::update_settings(*store, [](auto& s) { s.push_to_talk = true; }));
  state.manage(store);
  auto action = std::make_shared<RecordedAction>();
  // The lookup returns the same action for any binding id, so the id has to be checked through the
  // recorded text.
  auto coordinator = std::make_shared<velmar::dictation::TranscriptionCoordinator>(
      state, velmar::dictation::DictationManagers{.environment = velmar::dictation::environment(state)},
      [&](const std::string&) { return action; });
  state.manage(coordinator);

  velmar::forward_second_launch_toggle(state, SecondLaunchAction::TogglePostProcess);
  // The recorder's vector has no lock, so the test waits for the press to be handled before
  // reading it.
  coordinator->wait_until_handled();
  // The lookup refers to the local action, which is destroyed before state because it was declared
  // later; shutting down here ends the coordinator's work while action still exists.
  coordinator->shutdown();
  // Nothing records here, so the coordinator stays idle; the press still reached the action's start.
  EXPECT_EQ(action->calls, (std::vector<std::string>{"start transcribe_with_post_process CLI"}));
}

TEST(SecondLaunch, WithoutACoordinatorTheToggleIsDropped) {
  shellkit::AppState state;
  // The capture has to be in place before the call, because the log line is the sign that the
  // toggle was dropped and not lost in silence.
  test_support::LogCapture logs("velmar_lib::signal_handle");
  velmar::forward_second_launch_toggle(state, SecondLaunchAction::ToggleTranscription);
  EXPECT_NE(logs.text().find("TranscriptionCoordinator not initialized"), std::string::npos);
}

}  // namespace
