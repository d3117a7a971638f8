#pragma once
// Key events through the XTest extension on a connection of its own. A character on a key of another layout
// group is typed in that group (locked for the moment, the user's group locked again afterwards); characters
// no group has are typed through spare key codes that are mapped for the moment and given back afterwards.
#include "base/own_keystrokes.h"
#include "platform/key_synthesizer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

// How long borrowed key codes keep their symbols after their keys were sent. A client looks a key up in the
// map as it is when it handles the key, so a busy client that handles it after the map is given back types
// nothing: this is the time it has.
inline constexpr std::chrono::milliseconds kBorrowedKeyHold{150};

// `display`: absent for $DISPLAY. Fails when the display cannot be opened or has no XTest. Each key event is
// noted in `own_keys`, when given, before it is sent.
base::Result<std::unique_ptr<KeySynthesizer>> open_xtest_synthesizer(
    const std::optional<std::string>& display = {}, std::chrono::milliseconds borrowed_key_hold = kBorrowedKeyHold,
    std::shared_ptr<base::OwnKeystrokes> own_keys = nullptr);

// The key symbol that types one Unicode code point (Latin-1 as itself, the rest in the Unicode range).
unsigned long keysym_for_code_point(char32_t code_point);

}  // namespace platform::x11
