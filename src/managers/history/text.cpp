/*
 * Hands UTF-8 checking and repair to the base library, and counts words in one pass that also
 * accepts malformed text.
 */
#include "managers/history/text.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace velmar::history {

bool is_valid_utf8(std::string_view s) { return base::utf8::is_valid(s); }

std::string to_valid_utf8(std::string_view s) { return base::utf8::to_valid(s); }

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  // A stray byte is one unit of a word.
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = base::utf8::decode(text, i, base::utf8::Check::structure);
    i += decoded.step();
    const bool space = decoded.valid && base::unicode::is_white_space(decoded.code_point);
    // Counted on entering a word, so "a  b" gives 2 and trailing space adds nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

}  // namespace velmar::history
