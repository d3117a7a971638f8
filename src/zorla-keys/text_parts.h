#pragma once
// The small text steps of the hotkey parser: Unicode white-space trimming, splitting at "+", and the lower
// case used to compare names.
#include <string>
#include <string_view>
#include <vector>

namespace zorla_keys {

// `text` without Unicode white space (the White_Space property) at either end; `text` is UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// The trimmed, non-empty parts between "+" signs.
std::vector<std::string_view> split_plus(std::string_view text);

// Lower case for comparing with the key and modifier names, which are ASCII or caseless: ASCII letters, and
// the Kelvin sign, whose lower case is the letter k.
std::string lower_for_names(std::string_view text);

}  // namespace zorla_keys
