/*
 * Prepares hotkey text for parsing by cutting it into trimmed parts and folding names to one case.
 */
#include "zorla-keys/text_parts.h"

#include "base/unicode.h"

namespace zorla_keys {

// Stray bytes are key text of their own; an overlong form of a space is taken as the space.
std::string_view trim_unicode_space(std::string_view text) {
  return base::unicode::trim_white_space(text, base::utf8::Check::structure);
}

// The parts are views into the caller's text, which must outlive them. "ctrl++a" gives "ctrl" and
// "a"; a lone "+" gives nothing.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view part = trim_unicode_space(text.substr(start, plus - start));
    if (!part.empty()) parts.push_back(part);
    start = plus + 1;
  }
  return parts;
}

std::string lower_for_names(std::string_view text) {
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";  // U+212A
  std::string lower;
  lower.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Three UTF-8 bytes become one here, so offsets into the result need not fit the input. Other
    // non-ASCII bytes are copied unchanged.
    if (text.substr(i, kKelvin.size()) == kKelvin) {
      lower += 'k';
      i += kKelvin.size() - 1;
      continue;
    }
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    lower += c;
  }
  return lower;
}

}  // namespace zorla_keys
