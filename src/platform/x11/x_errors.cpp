/*
 * Keeps the latest error code of each registered connection in a map under one mutex.
 * open_display() adds the entry, on_error() overwrites it, take_error() reads and resets it, and
 * close_display() removes it.
 */
#include "platform/x11/x_errors.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace platform::x11 {
namespace {

std::mutex registry_lock;
std::map<Display*, int>& registry() {
  static auto* displays = new std::map<Display*, int>();
  return *displays;
}
XErrorHandler previous_handler = nullptr;

int on_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(registry_lock);
    auto it = registry().find(display);
    if (it != registry().end()) {
      it->second = event->error_code;
      return 0;
    }
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

}  // namespace

Display* open_display(const char* name) {
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  std::lock_guard lock(registry_lock);
  // Runs once: a second XSetErrorHandler() would return on_error itself as the previous handler,
  // and it would then call itself without end.
  static const bool installed = [] {
    previous_handler = XSetErrorHandler(&on_error);
    return true;
  }();
  (void)installed;
  registry()[display] = Success;
  return display;
}

void close_display(Display* display) {
  if (!display) return;
  XSync(display, False);  // errors still in flight are ours to drop
  {
    // Held for the erase alone, since on_error() takes this same non-recursive mutex if closing
    // reports an error.
    std::lock_guard lock(registry_lock);
    registry().erase(display);
  }
  XCloseDisplay(display);
}

int take_error(Display* display) {
  std::lock_guard lock(registry_lock);
  auto it = registry().find(display);
  if (it == registry().end()) return Success;
  int code = it->second;
  it->second = Success;
  return code;
}

}  // namespace platform::x11
