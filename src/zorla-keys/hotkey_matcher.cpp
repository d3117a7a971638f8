/*
 * Compares each key event with the registered hotkeys and tracks in the active set which are held,
 * so a repeated key press gives no second Pressed.
 */
#include "zorla-keys/hotkey_matcher.h"

namespace zorla_keys {

std::string_view debug_name(HotkeyState state) { return state == HotkeyState::Pressed ? "Pressed" : "Released"; }

std::vector<HotkeyEvent> match_event(HotkeyRegistry& registry, const KeyEvent& event) {
  std::vector<HotkeyEvent> events;
  if (event.is_key_down) {
    for (const auto& [id, hotkey] : registry.hotkeys) {
      if (hotkey.key == event.key && modifiers_match(hotkey.modifiers, event.modifiers) &&
          !registry.active.contains(id)) {
        events.push_back({id, HotkeyState::Pressed});
      }
    }
    for (const HotkeyEvent& pressed : events) registry.active.insert(pressed.id);
    return events;
  }
  for (HotkeyId id : registry.active) {
    const Hotkey& hotkey = registry.hotkeys.at(id);
    // A key release ends the hotkey whatever modifiers are held; a modifier release carries no key
    // and tests the modifiers instead.
    const bool ends = event.key ? hotkey.key == event.key : !modifiers_match(hotkey.modifiers, event.modifiers);
    if (ends) events.push_back({id, HotkeyState::Released});
  }
  // Erased after the loop, since erasing the current element would invalidate its iterator.
  for (const HotkeyEvent& released : events) registry.active.erase(released.id);
  return events;
}

}  // namespace zorla_keys
