#pragma once
// The X11 keyboard as the listener sees it: which keycode is which modifier side or Key, which core modifier
// bits each side sets, and the passive grabs a hotkey needs. Built from the server's keymap; pure, so it is
// tested with made-up keymaps.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorla-keys/hotkey.h"

namespace zorla_keys::x11 {

// One keycode of the server's keymap: its XKB key name ("AE11", "FK13", "LCTL") and the keysyms of the first
// group's first two levels (0 for none).
struct KeycodeSymbols {
  unsigned keycode = 0;
  std::string name;
  unsigned long level0 = 0, level1 = 0;
};

// What one keycode is to the listener: a modifier side, a Key, or nothing.
struct KeycodeRole {
  std::optional<Modifiers> modifier;
  std::optional<Key> key;
};

KeycodeRole role_for(const KeycodeSymbols& symbols);

// The mouse button's Key: 1 left, 2 middle, 3 right, 8 back (X1), 9 forward (X2); wheel buttons are none.
std::optional<Key> key_for_button(unsigned button);
unsigned button_for_key(Key key);

// One passive grab: a key (keycode) or a mouse button with an exact core modifier state.
struct Grab {
  bool button = false;
  unsigned detail = 0;
  unsigned modifiers = 0;
  auto operator<=>(const Grab&) const = default;
};

class KeyboardMap {
 public:
  KeyboardMap() = default;
  // `modifier_map[i]` lists the keycodes of core modifier bit i (Shift, Lock, Control, Mod1 ... Mod5).
  KeyboardMap(const std::vector<KeycodeSymbols>& keys, const std::array<std::vector<unsigned>, 8>& modifier_map,
              unsigned min_keycode, unsigned max_keycode);

  KeycodeRole role(unsigned keycode) const;
  // The core modifier bits set by the keys of one modifier side (0 when no key is that side).
  unsigned mask(Modifiers side) const;
  unsigned numlock_mask() const { return numlock_mask_; }
  // The modifier sides held according to an XQueryKeymap bit vector.
  Modifiers held_sides(std::span<const char, 32> keys) const;
  // A keycode with no symbols and no modifier: the listener's menu mask, which means nothing to anyone.
  std::optional<unsigned> spare_keycode() const { return spare_; }

  // The grabs that make the server hand the hotkey's events to the listener: its key (or button) under every
  // core modifier state the hotkey accepts, or for a modifier-only hotkey each of its modifier keys under the
  // states that it completes; each also with Lock and NumLock. Empty when the hotkey cannot fire here (FN, a
  // key no keycode produces).
  std::vector<Grab> plan_grabs(const Hotkey& hotkey) const;

 private:
  std::vector<unsigned> keycodes_where(const auto& predicate) const;
  std::vector<unsigned> pair_options(Modifiers pair, Modifiers wanted) const;

  std::vector<KeycodeRole> roles_;        // by keycode
  std::array<unsigned, 9> side_masks_{};  // by bit position of the single flags (FN unused)
  unsigned numlock_mask_ = 0;
  std::optional<unsigned> spare_;
};

}  // namespace zorla_keys::x11
