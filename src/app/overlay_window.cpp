#include "app/overlay_window.h"

#include "app/main_window.h"
#include "app/window_chrome.h"
#include "base/log.h"
#include "shellkit/web/navigation.h"

namespace velmar {

shellkit::WindowConfig overlay_window_config(const PathEnvironment& env) {
  shellkit::WindowConfig config;
  config.label = kOverlayWindowLabel;
  config.url = shellkit::web::page_url("src/overlay/index.html");
  config.title = "Recording";
  config.width = 228;
  config.height = 44;
  config.resizable = false;
  config.maximizable = false;
  config.visible = false;
  config.decorated = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.focus_on_show = false;
  config.data_dir = webview_data_dir(env);
  // The overlay's small page needs no web process of its own: the main page's serves it.
  config.shares_process_with = kMainWindowLabel;
  // Nothing shows the overlay before a dictation starts: the main page, which the user waits to see, loads first.
  config.loads_after = kMainWindowLabel;
  return config;
}

void create_recording_overlay(shellkit::Shell& shell) {
  auto env = shell.state().try_get<PathEnvironment>();
  auto created = shell.create_window(overlay_window_config(env ? *env : PathEnvironment{}));
  if (!created) {
    base::log::get("velmar_lib::overlay")->error("Failed to create recording overlay window: {}", created.error());
    return;
  }
  sync_window_chrome(*created.value(), WindowChromeSurface::Standard);
}

}  // namespace velmar
