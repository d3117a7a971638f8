#pragma once
// ASCII text rules for names, keywords and headers: the same answer in every locale, and bytes from 0x80 up
// (the bytes of UTF-8 characters) are left alone.
#include <string>
#include <string_view>

namespace base::ascii {

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text with A-Z as a-z.
std::string lower(std::string_view text);

// The text without ASCII spaces (as is_space) at either end.
std::string_view trim(std::string_view text);

}  // namespace base::ascii
