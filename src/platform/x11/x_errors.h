#pragma once
// X protocol errors on our own connections are values, not the end of the process: the connections this
// layer opens are registered here, and an error on one of them is kept for its owner to read. Errors on
// any other connection go to the handler that was installed before (the toolkit's, or Xlib's).
// Xlib's own type, declared as Xlib does; Xlib.h itself defines macros (Status, None) that clash with ours.
typedef struct _XDisplay Display;

namespace platform::x11 {

// Opens a connection (the DISPLAY one when `name` is null) and registers it; null when it cannot be opened.
Display* open_display(const char* name);
// Unregisters and closes.
void close_display(Display* display);

// The last error code seen on `display` since the previous call (Success when none); call after XSync.
int take_error(Display* display);

}  // namespace platform::x11
