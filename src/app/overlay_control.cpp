#include "app/overlay_control.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "app/overlay_window.h"
#include "dictation/paste.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "shellkit/main_thread.h"

namespace velmar {
namespace {

using Pointer = std::optional<std::pair<std::int32_t, std::int32_t>>;

// GTK thread. GDK gives monitors in logical pixels; their physical rectangles are those times the scale.
std::vector<dictation::MonitorRect> physical_monitors() {
  std::vector<dictation::MonitorRect> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    monitors.push_back({r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(0, r.width) * scale),
                        static_cast<std::uint32_t>(std::max(0, r.height) * scale), static_cast<double>(scale)});
  }
  return monitors;
}

settings::OverlayPosition stored_position(shellkit::Shell& shell) {
  auto store = shell.state().try_get<settings::SettingsStore>();
  return store ? settings::get_settings(*store).overlay_position : settings::OverlayPosition::Bottom;
}

// GTK thread: moves the window to where the pointer's monitor puts it.
void place(shellkit::Shell& shell, const Pointer& pointer) {
  auto* window = shell.window(kOverlayWindowLabel);
  if (!window || window->is_destroyed()) return;
  auto position = dictation::compute_overlay_position(pointer, physical_monitors(), stored_position(shell));
  if (!position) return;
  gtk_window_move(window->gtk_window(), static_cast<int>(position->first), static_cast<int>(position->second));
}

}  // namespace

AppOverlayControl::AppOverlayControl(shellkit::Shell& shell) : shell_(shell), hides_(&shellkit::run_on_main_after) {}

void AppOverlayControl::show(const char* state) {
  shell_.emit("app-activity-changed", state);
  if (stored_position(shell_) == settings::OverlayPosition::None) return;
  // Read here, not on the GTK thread: a paste holds the synthesiser (and the GTK thread) while it runs.
  Pointer pointer = dictation::cursor_position(shell_.state());
  hides_.shown();
  shellkit::run_on_main([&shell = shell_, state, pointer] {
    auto* window = shell.window(kOverlayWindowLabel);
    if (!window || window->is_destroyed()) return;
    place(shell, pointer);
    (void)window->show();
    // Above every other window, without taking the keyboard focus from the application dictated into.
    gtk_window_set_keep_above(window->gtk_window(), TRUE);
    shell.emit("show-overlay", state);
  });
}

void AppOverlayControl::hide_recording_overlay() {
  shell_.emit("app-activity-changed", "idle");
  shellkit::run_on_main([this] {
    auto* window = shell_.window(kOverlayWindowLabel);
    if (!window || window->is_destroyed()) return;
    shell_.emit("hide-overlay", nullptr);
    // After the page's 220 ms fade; a dictation that shows the overlay meanwhile keeps it.
    hides_.hide_later([&shell = shell_] {
      if (auto* overlay = shell.window(kOverlayWindowLabel)) (void)overlay->hide();
    });
  });
}

void AppOverlayControl::update_overlay_position() {
  Pointer pointer = dictation::cursor_position(shell_.state());
  shellkit::run_on_main([&shell = shell_, pointer] { place(shell, pointer); });
}

}  // namespace velmar
