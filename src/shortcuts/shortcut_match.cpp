/*
 * Decides whether two shortcut texts are equal by running both through the parser of the given
 * keyboard implementation and comparing the parsed values.
 */
#include "shortcuts/shortcut_match.h"

#include "base/ascii_text.h"
#include "base/unicode.h"
#include "platform/global_shortcuts.h"
#include "zorla-keys/hotkey.h"

#include <string>

namespace velmar::shortcut {
namespace {

std::string plain(std::string_view text) { return base::ascii::lower(base::unicode::trim_white_space(text)); }

template <typename Parse>
bool same_parsed(Parse parse, std::string_view a, std::string_view b) {
  auto left = parse(a);
  auto right = parse(b);
  // One unreadable side is enough to compare both as trimmed, lower-cased text, so " Foo" and
  // "foo" still match when neither parses.
  if (!left || !right) return plain(a) == plain(b);
  return left.value() == right.value();
}

}  // namespace

bool same_shortcut(settings::KeyboardImplementation implementation, std::string_view a, std::string_view b) {
  if (implementation == settings::KeyboardImplementation::NativeKeys)
    return same_parsed([](std::string_view text) { return zorla_keys::Hotkey::parse(text); }, a, b);
  return same_parsed([](std::string_view text) { return platform::parse_global_shortcut(text); }, a, b);
}

}  // namespace velmar::shortcut
