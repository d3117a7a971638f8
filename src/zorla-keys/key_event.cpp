/*
 * Writes a KeyEvent as one line of debug text, with "None" for an absent modifier or key.
 */
#include "zorla-keys/key_event.h"

namespace zorla_keys {

std::string debug_string(const KeyEvent& event) {
  // Both branches must be strings for the conditional to have one type.
  const std::string changed =
      event.changed_modifier ? "Some(" + flag_text(*event.changed_modifier) + ")" : std::string("None");
  return "KeyEvent { changed_modifier: " + changed + ", modifiers: " + debug_string(event.modifiers) +
         ", is_key_down: " + (event.is_key_down ? "true" : "false") + ", key: " + debug_string(event.key) + " }";
}

}  // namespace zorla_keys
