#pragma once
// The main window's and the overlay's native chrome in the colour of the page surface they show: the
// window's background and the web view's, which show wherever the page has not drawn yet.
#include "shellkit/web_window.h"

#include <string_view>

namespace velmar {

enum class WindowChromeSurface { Standard, Home };

// "home" is the home surface; every other text the standard one (the command refuses other texts first).
WindowChromeSurface window_chrome_surface(std::string_view text);

shellkit::Rgba window_chrome_colour(WindowChromeSurface surface);

// Never fails towards the caller: a refused colour is logged and the rest still applied. Main thread.
// The frame itself is the window manager's on X11: it has no border colour to set.
void sync_window_chrome(shellkit::WebWindow& window, WindowChromeSurface surface);

}  // namespace velmar
