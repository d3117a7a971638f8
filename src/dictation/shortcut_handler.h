#pragma once
// The one entry through which every shortcut event reaches the dictation flow, whatever produced it: the
// two dictation bindings go to the coordinator with the push-to-talk setting; "cancel" cancels a running
// recording on a press; every other binding goes to its action.
#include <string>

namespace shellkit {
class AppState;
}

namespace velmar::dictation {

void handle_shortcut_event(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string,
                           bool is_pressed);

// Ends the running recording the way its own shortcut would (the home page's stop button): a release in
// push-to-talk mode, a second press in toggle mode, with the shortcut text "UI".
void finish_recording(shellkit::AppState& app);

}  // namespace velmar::dictation
