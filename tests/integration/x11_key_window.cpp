// A focused X window that prints every key it receives, one line each ("press space", "release Control_L"),
// so a test can see which keys reach the focused application. Prints "ready" once it has the focus. On
// Ctrl+V or Shift+Insert it asks for the clipboard's text, as a text field would, and prints what it gets
// as "pasted TEXT" (line breaks as \n, backslashes as \\), or "pasted nothing" when no text came.
// Usage: x11-key-window
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <string>

namespace {

void print_pasted(Display* display, Window window, const XSelectionEvent& reply) {
  if (reply.property == None) {
    std::printf("pasted nothing\n");
    return;
  }
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, reply.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                     &data);
  std::string text(data ? reinterpret_cast<const char*>(data) : "", data ? items : 0);
  if (data) XFree(data);
  std::string shown;
  for (char c : text) {
    if (c == '\n')
      shown += "\\n";
    else if (c == '\\')
      shown += "\\\\";
    else
      shown += c;
  }
  std::printf("pasted %s\n", shown.c_str());
}

}  // namespace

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
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom pasted = XInternAtom(display, "PASTED", False);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    // A program typing characters the keyboard lacks maps them to spare keys for a moment.
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    if (event.type == SelectionNotify) {
      print_pasted(display, window, event.xselection);
      std::fflush(stdout);
      continue;
    }
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const KeySym sym = XLookupKeysym(&event.xkey, 0);
    const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
    std::printf("%s %s\n", event.type == KeyPress ? "press" : "release", name ? name : "(none)");
    std::fflush(stdout);
    const bool control = event.xkey.state & ControlMask, shift = event.xkey.state & ShiftMask;
    if (event.type == KeyPress && ((control && sym == XK_v) || (shift && sym == XK_Insert))) {
      XConvertSelection(display, clipboard, utf8, pasted, window, event.xkey.time);
      XFlush(display);
    }
  }
}
