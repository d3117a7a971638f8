#pragma once
// Hotkey: modifiers and an optional key, with the shortcut text parser and the two texts written back (the
// binding text an application stores, the display text used in messages).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zorla-keys/key.h"
#include "zorla-keys/modifiers.h"
#include "zorla-keys/hotkey_error.h"

namespace zorla_keys {

struct Hotkey {
  Modifiers modifiers;
  std::optional<Key> key;

  // Parses texts such as "ctrl+shift+space", "Ctrl + Space", "f13", "ctrl_left+alt_right+a", "ctrl+shift".
  // Parts are separated by "+" (so no key name contains one), modifiers may stand anywhere and repeat, at most
  // one key. Errors: EmptyHotkey, InvalidFormat (a second key), UnknownKey (payload as the user wrote it).
  static Result<Hotkey> parse(std::string_view text);

  // The binding text, lower case: "ctrl+space", "ctrl_left+alt_right+a", "shift", "f13", "ctrl+-".
  // Parses back to the same hotkey, except that FN is never written.
  std::string to_hotkey_string() const;

  // The display text: "Ctrl+Space", "OptRight+Q", "Shift", "F13"; "(none)" for an empty hotkey.
  std::string display_text() const;

  // Exact equality: the same modifier bits and the same key (or both without one).
  bool operator==(const Hotkey&) const = default;
};

// "Hotkey { modifiers: Modifiers(CTRL_LEFT | CTRL_RIGHT), key: Some(Space) }"
std::string debug_string(const Hotkey& hotkey);

}  // namespace zorla_keys

template <>
struct std::hash<zorla_keys::Hotkey> {
  std::size_t operator()(const zorla_keys::Hotkey& h) const noexcept {
    const std::size_t key = h.key ? static_cast<std::size_t>(*h.key) + 1 : 0;
    return (static_cast<std::size_t>(h.modifiers.bits()) << 8) ^ key;
  }
};
