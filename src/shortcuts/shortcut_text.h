#pragma once
// Shortcut texts as the settings page sends them.
#include "base/unicode.h"

#include <string_view>

namespace velmar::shortcut {

// Empty once Unicode white space is removed from both ends.
inline bool is_blank(std::string_view text) { return base::unicode::is_blank(text, base::utf8::Check::structure); }

}  // namespace velmar::shortcut
