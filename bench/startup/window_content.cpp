#include "window_content.h"

#include <X11/Xutil.h>

#include <unordered_set>

namespace bench {

int window_colours(Display* display, Window window, int enough) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return 0;
  std::unordered_set<unsigned long> colours;
  // Every third pixel of every third row is plenty to tell text from a plain fill.
  for (int y = 0; y < image->height && static_cast<int>(colours.size()) < enough; y += 3)
    for (int x = 0; x < image->width && static_cast<int>(colours.size()) < enough; x += 3)
      colours.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return static_cast<int>(colours.size());
}

}  // namespace bench
