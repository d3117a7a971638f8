#pragma once
// The recording overlay's window "recording_overlay": created hidden at start-up, shown by the dictation
// flow.
#include "base/data_dir.h"
#include "shellkit/shell.h"

namespace velmar {

inline constexpr const char* kOverlayWindowLabel = "recording_overlay";

// The page "src/overlay/index.html", 228 x 44, fixed, hidden, undecorated, always on top, no task-bar
// button, not focused when shown, titled "Recording"; its profile in the portable root's "webview", its
// page served by the main window's web process.
shellkit::WindowConfig overlay_window_config(const PathEnvironment& env);

// Main thread. A failure is logged; start-up goes on without the overlay.
void create_recording_overlay(shellkit::Shell& shell);

}  // namespace velmar
