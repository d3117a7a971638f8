#pragma once
// The dictation flow's place in the application: the transcription coordinator, the paste thread, the
// keystroke synthesiser's factory, the clipboard owner, and the tray and overlay as the flow sees them.
#include "base/result.h"
#include "shellkit/app_state.h"
#include "shellkit/shell.h"

namespace velmar {

// Registers what the flow needs of the application. Main thread, before the managers.
void install_dictation(shellkit::Shell& shell);

// Hands the registered managers and outputs to a new coordinator and registers it. Main thread, once the
// managers and the shortcut module are registered; an error names a missing one, and no coordinator is made.
base::Status start_dictation(shellkit::AppState& state);

}  // namespace velmar
