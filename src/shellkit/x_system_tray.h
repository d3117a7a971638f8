#pragma once
// The X system tray (XEmbed) of the default screen, kept apart because the X headers' macros clash with
// ordinary names.

namespace shellkit {

// Whether a system tray owns the screen's selection "_NET_SYSTEM_TRAY_S<screen>". Main thread.
bool x_system_tray_present();

}  // namespace shellkit
