#pragma once
// HotkeyRegistry and the matching rule that turns the listener's KeyEvents into Pressed/Released events of the
// registered hotkeys.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zorla-keys/hotkey.h"
#include "zorla-keys/key_event.h"

namespace zorla_keys {

enum class HotkeyState : std::uint8_t { Pressed = 0, Released = 1 };

struct HotkeyEvent {
  HotkeyId id;
  HotkeyState state = HotkeyState::Pressed;
  bool operator==(const HotkeyEvent&) const = default;
};

// "Pressed" or "Released"
std::string_view debug_name(HotkeyState state);

struct HotkeyRegistry {
  std::map<HotkeyId, Hotkey> hotkeys;
  std::set<HotkeyId> active;  // pressed and not yet released
  std::uint32_t next_id = 0;
};

// Applies one event to the registry: a press fires each idle hotkey whose key equals the event's key and whose
// modifiers match the held ones; a release ends each held hotkey with that key, or, for a modifier release, each
// held hotkey whose modifiers no longer match. Events come in id order.
std::vector<HotkeyEvent> match_event(HotkeyRegistry& registry, const KeyEvent& event);

}  // namespace zorla_keys
