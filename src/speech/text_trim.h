#pragma once
// Trimming Unicode white space off UTF-8 text, as the engines do with the texts they return.

#include <cstdint>
#include <string_view>

#include "base/unicode.h"

namespace sonolith {

namespace text_trim_detail {

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The code point of the UTF-8 sequence in s (a whole sequence, or whatever bytes there are).
inline uint32_t decode(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
  uint32_t cp = lead & (0x3fu >> extra);
  for (size_t i = 1; i < s.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3fu);
  return cp;
}

}  // namespace text_trim_detail

inline std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && text_trim_detail::is_continuation(s[start])) --start;
    if (!base::unicode::is_white_space(text_trim_detail::decode(s.substr(start)))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

inline std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    size_t end = 1;
    while (end < s.size() && text_trim_detail::is_continuation(s[end])) ++end;
    if (!base::unicode::is_white_space(text_trim_detail::decode(s.substr(0, end)))) break;
    s.remove_prefix(end);
  }
  return s;
}

inline std::string_view trim(std::string_view s) { return trim_start(trim_end(s)); }

}  // namespace sonolith
