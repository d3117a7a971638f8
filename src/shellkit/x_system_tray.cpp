/*
 * Asks the X server who owns the default screen's tray selection; without a display, or on one
 * that is not X11, it answers false.
 */
#include "shellkit/x_system_tray.h"

#include <gdk/gdkx.h>

#include <string>

namespace shellkit {

bool x_system_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  Atom selection = XInternAtom(x, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x))).c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

}  // namespace shellkit
