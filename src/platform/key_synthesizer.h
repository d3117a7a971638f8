#pragma once
// Synthetic keyboard input: the few named keys the paste needs, typing a text, and the pointer position.
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace platform {

enum class SynthKey { Control, Shift, Return, Meta, V, Insert };

const char* key_name(SynthKey key);

class KeySynthesizer {
 public:
  virtual ~KeySynthesizer() = default;
  virtual base::Status press(SynthKey key) = 0;
  virtual base::Status release(SynthKey key) = 0;
  // Press, then release.
  virtual base::Status click(SynthKey key) = 0;
  // Types UTF-8 text as key events, whatever the keyboard layout holds.
  virtual base::Status type_text(std::string_view text) = 0;
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() = 0;
  // Whether another client holds the keyboard grabbed (as a shortcut held down does): keys sent meanwhile go
  // to that client, not to the focused application.
  virtual bool keyboard_grabbed_elsewhere() = 0;
};

}  // namespace platform
