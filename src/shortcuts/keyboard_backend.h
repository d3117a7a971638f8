#pragma once
// What the shortcut module asks of a keyboard implementation, and where every press and release of a
// registered shortcut goes.
#include "base/result.h"
#include "settings/records.h"

#include <string>
#include <utility>
#include <vector>

namespace velmar::shortcut {

using settings::ShortcutBinding;

// The answer to a registration asked for after the shortcuts were shut down.
inline constexpr const char* kShortcutsShutDown = "Shortcuts have been shut down";

// One keyboard implementation: puts a binding's shortcut (`current_binding`) on the keyboard under its id,
// or takes it off. Registering an id that is already registered replaces its old shortcut.
class KeyboardBackend {
 public:
  virtual ~KeyboardBackend() = default;
  virtual base::Status register_shortcut(const ShortcutBinding& binding) = 0;
  virtual base::Status unregister_shortcut(const ShortcutBinding& binding) = 0;
  // Takes every shortcut off the keyboard and refuses new ones; once it returns, no thread of the
  // implementation calls its event handler again. Idempotent.
  virtual void shutdown() {}
};

// (binding id, shortcut text) pairs in the order they are registered.
using ShortcutPairs = std::vector<std::pair<std::string, std::string>>;

// The common shortcut handler of the dictation flow. The application registers one as state; both
// implementations call it with the binding id, the shortcut as they name it and pressed or released, on
// their own thread, which it may not wait on.
class ShortcutEventSink {
 public:
  virtual ~ShortcutEventSink() = default;
  virtual void handle_shortcut_event(const std::string& binding_id, const std::string& hotkey_string,
                                     bool is_pressed) = 0;
};

}  // namespace velmar::shortcut
