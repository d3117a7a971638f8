// Whether an X window shows drawn content: a page with text has many colours (its smoothing), while an
// empty or not yet painted window has a few.
#pragma once

#include <X11/Xlib.h>

namespace bench {

// The number of distinct colours in a sample of the window's pixels, counting at most `enough`; 0 when the
// window cannot be read.
int window_colours(Display* display, Window window, int enough);

}  // namespace bench
