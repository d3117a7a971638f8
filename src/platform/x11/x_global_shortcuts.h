#pragma once
// The X11 global-shortcut facility: each shortcut is a passive key grab on the root window (in every
// NumLock/CapsLock combination) on a connection and thread of its own. A combination another client has
// grabbed already is refused (the server answers BadAccess). A held key repeats as presses alone; the
// callback gets one press and one release per hold, on the facility's thread.
#include "platform/global_shortcuts.h"

#include <memory>

namespace platform::x11 {

// Opens the connection to `display_name` (the DISPLAY one when empty) and starts the thread.
base::Result<std::shared_ptr<GlobalShortcuts>> open_global_shortcuts(const std::string& display_name = {});

}  // namespace platform::x11
