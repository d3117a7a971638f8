#pragma once
// UTF-8 text helpers of the transcript clean-up: code points, white-space tokens, Unicode character classes
// and the full case mappings (ICU). Invalid bytes count as U+FFFD and are kept as they are.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::audio_toolkit::text {

struct CodePoint {
  std::uint32_t value = 0;
  std::string_view bytes;  // the code point as it stands in the text
};

std::vector<CodePoint> code_points(std::string_view text);

// Maximal runs of characters that are not Unicode White_Space.
std::vector<std::string_view> tokens(std::string_view text);

bool is_alphabetic(std::uint32_t cp);
// Alphabetic or numeric (Nd, Nl, No).
bool is_alphanumeric(std::uint32_t cp);
bool is_uppercase(std::uint32_t cp);

// Full Unicode case mappings of a whole string (ß upper-cases to SS).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace velmar::audio_toolkit::text
