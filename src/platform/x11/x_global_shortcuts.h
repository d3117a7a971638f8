#pragma once
// The X11 global-shortcut facility: each shortcut is a passive key grab on the root window (in every
// NumLock/CapsLock combination) on a connection and thread of its own. A combination another client has
// grabbed already is refused (the server answers BadAccess). The callback gets one press and one release per
// hold, on the facility's thread, whether the server repeats a held key as presses alone or as pairs.
#include "platform/global_shortcuts.h"

#include <memory>

namespace platform::x11 {

struct ShortcutGrabOptions {
  // Asks the server to repeat a held key as presses alone. Off: the facility meets the release/press pairs
  // of a server that ignores the request.
  bool detectable_auto_repeat = true;
};

// Opens the connection to `display_name` (the DISPLAY one when empty) and starts the thread.
base::Result<std::shared_ptr<GlobalShortcuts>> open_global_shortcuts(const std::string& display_name = {},
                                                                     ShortcutGrabOptions options = {});

}  // namespace platform::x11
