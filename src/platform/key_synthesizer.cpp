/*
 * Gives each synthesized key a fixed printable name, and "?" for a value that matches none of the
 * enumerators.
 */
#include "platform/key_synthesizer.h"

namespace platform {

const char* key_name(SynthKey key) {
  switch (key) {
    case SynthKey::Control:
      return "Control";
    case SynthKey::Shift:
      return "Shift";
    case SynthKey::Return:
      return "Return";
    case SynthKey::Meta:
      return "Meta";
    case SynthKey::V:
      return "V";
    case SynthKey::Insert:
      return "Insert";
  }
  return "?";
}

}  // namespace platform
