#pragma once
// The shortcut module in the running program: the shell implementation on its own X connection, the native
// one started on demand, both delivering to the registered shortcut handler, and the session monitor.
#include "shellkit/shell.h"

#include <functional>

namespace velmar {

// Registers shortcut::Shortcuts and shortcut::SessionMonitor as state. `is_recording` answers whether a
// recording runs (false without a recording manager).
void install_shortcuts(shellkit::Shell& shell, std::function<bool()> is_recording);

}  // namespace velmar
