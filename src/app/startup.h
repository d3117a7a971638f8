#pragma once
// The start-up once the shell's loop is ready: the main window, the file log level, the long-lived parts
// of the application in their fixed order, the tray, start at login, and whether the window shows.
#include "app/main_window.h"
#include "app/startup_failure.h"
#include "shellkit/shell.h"

#include <optional>
#include <vector>

namespace velmar {

// Main thread, once. A failure ends the process before the main window is ever shown.
std::optional<StartupFailure> setup_app(shellkit::Shell& shell, const StartupFlags& flags);

// Creates and registers the managers, the tray icon and menu, and brings start at login in line.
std::optional<StartupFailure> initialize_core_logic(shellkit::Shell& shell);

// The managers in construction order: cloud link, recording, models, transcription, history, file queue.
// Each manager's module adds its step here.
std::vector<ManagerStep> core_manager_steps(shellkit::Shell& shell);

}  // namespace velmar
