#pragma once
// The one road back to idle, and the recovery after sleep or unlock. Callable from any thread.
namespace shellkit {
class AppState;
}

namespace velmar::dictation {

struct DictationManagers;

// Unregisters the cancel shortcut, discards the running recording whatever its binding (a dictation test
// too), lifts the output mute, returns tray and overlay to idle, lets the model go when it is unloaded
// "immediately", and tells the coordinator. A dictation task already running goes on.
void cancel_current_operation(const DictationManagers& managers);

// Cancels, reopens the microphone the way it was, and registers the shortcuts again.
void recover_after_sleep(const DictationManagers& managers);

// The same from outside the flow, on the managers the application's coordinator was handed; before the flow
// is wired (no recording can run yet) each only logs.
void cancel_current_operation(shellkit::AppState& app);
void recover_after_sleep(shellkit::AppState& app);

}  // namespace velmar::dictation
