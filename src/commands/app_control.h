#pragma once
// What the application's own commands ask of the window system and the dictation flow, which live above
// the command layer. The application registers one instance as state; a missing member is reported.
#include "base/result.h"

#include <functional>
#include <string>

namespace velmar::commands {

struct AppControl {
  std::function<void()> show_main_window;
  std::function<base::Status()> hide_main_window;
  std::function<void()> cancel_current_operation;
  // Colours the main window for a surface ("standard" or "home"); fails with "Main window not found".
  std::function<base::Status(const std::string& surface)> sync_window_chrome;
};

}  // namespace velmar::commands
