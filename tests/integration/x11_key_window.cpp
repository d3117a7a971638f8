// A focused X window that prints every key it receives, one line each ("press space", "release Control_L"),
// so a test can see which keys reach the focused application. Prints "ready" once it has the focus.
// Usage: x11-key-window
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapRaised(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  // No window manager runs under the test's X server: take the focus ourselves.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const KeySym sym = XLookupKeysym(&event.xkey, 0);
    const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
    std::printf("%s %s\n", event.type == KeyPress ? "press" : "release", name ? name : "(none)");
    std::fflush(stdout);
  }
}
