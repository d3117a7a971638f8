#pragma once
// System-wide shortcuts as a desktop shell offers them: a shortcut text of "+"-joined modifier and key
// names, and a facility that registers a shortcut with a callback for its presses and releases. The X11
// facility grabs the key on the root window (x11/x_global_shortcuts.h); tests use their own.
#include "base/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct GlobalShortcut {
  // Bits of the held modifiers, as X names them.
  static constexpr unsigned kShift = 1u << 0, kControl = 1u << 2, kAlt = 1u << 3, kSuper = 1u << 6;
  unsigned modifiers = 0;
  unsigned long keysym = 0;  // the key, as an X keysym (letters in lower case)
  bool operator==(const GlobalShortcut&) const = default;
};

// Parses "ctrl+space", "Control + Shift + F5", "super+a": modifiers "ctrl"/"control", "shift",
// "alt"/"option", "super"/"meta"/"cmd"/"command"/"win"/"windows" in any case, and one key named as X names
// its keys (any case; also "esc", "enter", "del"). Fails on an empty part, a second key, a side-specific
// modifier ("ctrl_left") or an unknown key.
base::Result<GlobalShortcut> parse_global_shortcut(std::string_view text);

// The text form events report: "shift+", "control+", "alt+", "super+" as held, then the key's X name, e.g.
// "control+space".
std::string global_shortcut_text(const GlobalShortcut& shortcut);

class GlobalShortcuts {
 public:
  using Callback = std::function<void(const GlobalShortcut& shortcut, bool pressed)>;
  virtual ~GlobalShortcuts() = default;
  virtual bool is_registered(const GlobalShortcut& shortcut) = 0;
  // Fails when the shortcut is taken (here or by another program); the callback runs on the facility's
  // own thread.
  virtual base::Status register_shortcut(const GlobalShortcut& shortcut, Callback callback) = 0;
  // Also drops its callback.
  virtual base::Status unregister_shortcut(const GlobalShortcut& shortcut) = 0;
};

}  // namespace platform
