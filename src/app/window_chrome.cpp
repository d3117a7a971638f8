/*
 * Maps a surface name to an opaque colour and puts that colour on the window and its web view.
 * Unknown names fall back to the white standard surface, and a refused colour ends in a log
 * warning instead of an error for the caller.
 */
#include "app/window_chrome.h"

#include "base/log.h"

namespace velmar {

WindowChromeSurface window_chrome_surface(std::string_view text) {
  return text == "home" ? WindowChromeSurface::Home : WindowChromeSurface::Standard;
}

shellkit::Rgba window_chrome_colour(WindowChromeSurface surface) {
  return surface == WindowChromeSurface::Home ? shellkit::Rgba{142, 200, 234, 255} : shellkit::Rgba{255, 255, 255, 255};
}

void sync_window_chrome(shellkit::WebWindow& window, WindowChromeSurface surface) {
  const auto colour = window_chrome_colour(surface);
  auto applied = window.set_background_color(colour);
  if (applied) applied = window.set_view_background_color(colour);
  if (!applied)
    base::log::get("velmar_lib::velmar::window")->warn("Failed to set window background color: {}", applied.error());
}

}  // namespace velmar
