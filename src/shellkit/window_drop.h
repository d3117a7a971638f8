#pragma once
// Files dragged onto a window: the shell takes the drop from the web view and tells the window's page
// with "shellkit://drag-enter", "-over", "-drop" and "-leave". Main thread.
#include "shellkit/shell.h"

namespace shellkit {

void enable_window_drop(Shell& shell, WebWindow& window);

}  // namespace shellkit
