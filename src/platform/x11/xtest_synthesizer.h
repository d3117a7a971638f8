#pragma once
// Key events through the XTest extension on a connection of its own. Characters the keyboard map lacks are
// typed through spare key codes that are mapped for the moment and given back afterwards.
#include "platform/key_synthesizer.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

// `display`: absent for $DISPLAY. Fails when the display cannot be opened or has no XTest.
base::Result<std::unique_ptr<KeySynthesizer>> open_xtest_synthesizer(const std::optional<std::string>& display = {});

// The key symbol that types one Unicode code point (Latin-1 as itself, the rest in the Unicode range).
unsigned long keysym_for_code_point(char32_t code_point);

}  // namespace platform::x11
