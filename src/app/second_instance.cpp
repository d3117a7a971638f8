/*
 * Turns the arguments of a later launch into one action on the running instance: a toggle sent to
 * the coordinator, a cancel, or showing the main window. Unknown options are ignored, so a launch
 * without a listed option brings the window up.
 */
#include "app/second_instance.h"

#include "app/main_window.h"
#include "app/operation_cancel.h"
#include "base/log.h"
#include "dictation/transcription_coordinator.h"

#include <algorithm>

namespace velmar {

SecondLaunchAction second_launch_action(const std::vector<std::string>& args) {
  auto has = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  // The order of these tests decides, not that of the arguments: "--cancel --toggle-transcription"
  // toggles.
  if (has("--toggle-transcription")) return SecondLaunchAction::ToggleTranscription;
  if (has("--toggle-post-process")) return SecondLaunchAction::TogglePostProcess;
  if (has("--cancel")) return SecondLaunchAction::Cancel;
  return SecondLaunchAction::ShowMainWindow;
}

void forward_second_launch_toggle(shellkit::AppState& state, SecondLaunchAction toggle) {
  auto coordinator = state.try_get<dictation::TranscriptionCoordinator>();
  if (!coordinator) {
    base::log::get("velmar_lib::signal_handle")->warn("TranscriptionCoordinator not initialized");
    return;
  }
  bool plain = toggle == SecondLaunchAction::ToggleTranscription;
  // A command line has no key release to follow the press, so push-to-talk is passed as false and
  // a second launch can end what the first began.
  coordinator->send_input(plain ? "transcribe" : "transcribe_with_post_process", "CLI", true, false);
}

void handle_second_instance(shellkit::Shell& shell, const std::vector<std::string>& args, const std::string&) {
  switch (second_launch_action(args)) {
    case SecondLaunchAction::ToggleTranscription:
    case SecondLaunchAction::TogglePostProcess:
      forward_second_launch_toggle(shell.state(), second_launch_action(args));
      break;
    case SecondLaunchAction::Cancel:
      cancel_current_operation(shell);
      break;
    case SecondLaunchAction::ShowMainWindow:
      show_main_window(shell);
      break;
  }
}

}  // namespace velmar
