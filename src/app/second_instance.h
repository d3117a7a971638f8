#pragma once
// A later launch, handed over by the single-instance socket: its options act on the running instance.
#include "shellkit/shell.h"

#include <string>
#include <vector>

namespace velmar {

enum class SecondLaunchAction { ToggleTranscription, TogglePostProcess, Cancel, ShowMainWindow };

// The first of "--toggle-transcription", "--toggle-post-process", "--cancel" (in this precedence) that
// appears as a whole argument anywhere in the list; otherwise showing the main window.
SecondLaunchAction second_launch_action(const std::vector<std::string>& args);

// A toggle goes to the transcription coordinator as a press in toggle mode with the shortcut text "CLI",
// whatever the push-to-talk setting; without a coordinator it is dropped with a warning.
void forward_second_launch_toggle(shellkit::AppState& state, SecondLaunchAction toggle);

// The working folder is not used.
void handle_second_instance(shellkit::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velmar
