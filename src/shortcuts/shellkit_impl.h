#pragma once
// The shell implementation: each binding's shortcut registered with the desktop's global-shortcut facility,
// with a callback that hands its presses and releases to the shortcut handler. The texts are checked
// against the facility's rules first, so the user reads a plain reason instead of a parser's.
#include "shortcuts/keyboard_backend.h"
#include "platform/global_shortcuts.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace velmar::shortcut {

// Success, "Shortcut cannot be empty", the "fn" message or the main-key message.
base::Status validate_shortcut_for_shell(const std::string& text);

class ShellShortcuts final : public KeyboardBackend {
 public:
  using EventHandler = std::function<void(const std::string&, const std::string&, bool)>;

  ShellShortcuts(std::shared_ptr<platform::GlobalShortcuts> facility, EventHandler on_event);

  // register_shellkit_shortcut: validate, parse, refuse a shortcut in use, register. A binding that holds
  // another shortcut gives it up first.
  base::Status register_shortcut(const ShortcutBinding& binding) override;
  // unregister_shellkit_shortcut
  base::Status unregister_shortcut(const ShortcutBinding& binding) override;
  // Lets go of every grab and of the facility: its thread ends once no one else holds it.
  void shutdown() override;

 private:
  std::shared_ptr<platform::GlobalShortcuts> facility_;
  EventHandler on_event_;
  std::mutex lock_;
  // What each binding holds now, so a new registration of the binding never leaves its old one behind.
  std::map<std::string, platform::GlobalShortcut> held_;
  bool stopped_ = false;  // under lock_
};

}  // namespace velmar::shortcut
