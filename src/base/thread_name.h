#pragma once
// Names the calling thread, so that a stack dump, a debugger or `top -H` tells the program's threads apart.
// Called first thing in a thread's body. The system keeps at most 15 bytes of a name; a longer one is cut there.
#include <string_view>

namespace base {

inline constexpr std::size_t kThreadNameBytes = 15;

void name_this_thread(std::string_view name);

}  // namespace base
