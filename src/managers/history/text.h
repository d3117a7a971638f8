#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::history {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Number of maximal runs of non-white-space characters in UTF-8 `text` (Unicode White_Space set).
std::size_t count_words(std::string_view text);

}  // namespace velmar::history
