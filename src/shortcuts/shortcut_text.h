#pragma once
// Shortcut texts as the settings page sends them.
#include "speech/text_trim.h"

#include <string_view>

namespace velmar::shortcut {

// Empty once Unicode white space is removed from both ends.
inline bool is_blank(std::string_view text) { return sonolith::trim(text).empty(); }

}  // namespace velmar::shortcut
