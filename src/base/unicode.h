#pragma once
// Unicode facts the text code of several modules shares.
#include <cstdint>
#include <string_view>

#include "base/utf8.h"

namespace base::unicode {

// The Unicode White_Space property.
constexpr bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The text without white space at either end (or one end). Bytes that are not UTF-8 under `check` count as
// text, each on its own.
std::string_view trim_white_space(std::string_view s, utf8::Check check = utf8::Check::full);
std::string_view trim_start(std::string_view s, utf8::Check check = utf8::Check::full);
std::string_view trim_end(std::string_view s, utf8::Check check = utf8::Check::full);

// Whether the text is empty or only white space.
inline bool is_blank(std::string_view s, utf8::Check check = utf8::Check::full) { return trim_start(s, check).empty(); }

}  // namespace base::unicode
