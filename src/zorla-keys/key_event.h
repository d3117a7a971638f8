#pragma once
// KeyEvent: one key, mouse-button or modifier press or release as the listener reports it.
#include <optional>
#include <string>

#include "zorla-keys/key.h"
#include "zorla-keys/modifiers.h"

namespace zorla_keys {

struct KeyEvent {
  // The flag of the modifier key that changed; also set on the releases the listener makes when it finds a
  // modifier no longer held. Absent for keys and mouse buttons.
  std::optional<Modifiers> changed_modifier;
  // The modifiers held after the event.
  Modifiers modifiers;
  bool is_key_down = false;
  // Absent for modifier events.
  std::optional<Key> key;

  bool operator==(const KeyEvent&) const = default;
};

// "KeyEvent { changed_modifier: Some(CTRL_LEFT), modifiers: Modifiers(CTRL_LEFT), is_key_down: true, key: None }"
std::string debug_string(const KeyEvent& event);

}  // namespace zorla_keys
