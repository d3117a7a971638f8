#pragma once
// What of a text may become key presses. A language model's reply can hold control characters; typed, they
// would act on the focused application as Escape, Ctrl+C, Ctrl+D, carriage return or Delete would.
#include <string>
#include <string_view>

namespace velmar::dictation {

// `text` without its C0 and C1 control characters and DEL, except the line break (typed as Return) and the
// tab (typed as Tab). Other bytes, invalid UTF-8 included, stay as they are.
std::string typeable_text(std::string_view text);

}  // namespace velmar::dictation
