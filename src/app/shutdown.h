#pragma once
// The program's end. Every thread that can reach the application state is stopped, the sources of work
// before the work they feed, while everything they use still exists; only then may the state go.
#include "shellkit/app_state.h"

namespace velmar {

// Runs once the main loop has ended (or a tool is done with its backend), on the thread that made the
// state. Each step stops what is present and skips what is not; calling it again does nothing new.
void shut_down(shellkit::AppState& state);

}  // namespace velmar
