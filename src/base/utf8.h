#pragma once
// The one UTF-8 decoder. Its rule for bytes that are not UTF-8: decode() reports them as not valid (U+FFFD),
// and callers that replace or skip them go on one byte at a time (step()), so each stray byte is one unit.
#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// How much of a sequence decode() checks.
enum class Check {
  full,       // well-formed UTF-8 only: overlong forms, surrogates and values beyond U+10FFFF are not valid
  structure,  // a lead byte and its continuation bytes; overlong forms and surrogates decode as written
};

struct Decoded {
  char32_t code_point = kReplacement;  // U+FFFD when not valid
  std::size_t length = 1;              // the sequence's bytes; when not valid, its longest well-begun prefix (>= 1)
  bool valid = false;
  bool truncated = false;  // not valid only because the text ends inside the sequence

  // The bytes to go on by: a sequence that is not valid is taken one byte at a time.
  std::size_t step() const { return valid ? length : 1; }
};

// The sequence starting at s[pos] (pos < s.size()).
Decoded decode(std::string_view s, std::size_t pos, Check check = Check::full);

// Whether the whole text is well-formed UTF-8.
bool is_valid(std::string_view s);

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string to_valid(std::string_view s);

// The code points of the text, each byte that is not part of a sequence as U+FFFD.
std::u32string code_points(std::string_view s, Check check = Check::full);

}  // namespace base::utf8
