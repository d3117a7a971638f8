#pragma once
// Whether two shortcut texts name the same keys, as the keyboard implementation in force reads them: "esc",
// "Escape" and " escape " are one shortcut, and so are "ctrl+space" and "Space+Control".
#include "settings/enums.h"

#include <string_view>

namespace velmar::shortcut {

// Texts the implementation cannot read are compared by their letters alone, ignoring case and the white
// space around them.
bool same_shortcut(settings::KeyboardImplementation implementation, std::string_view a, std::string_view b);

}  // namespace velmar::shortcut
