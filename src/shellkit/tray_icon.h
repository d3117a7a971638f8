#pragma once
// The tray icon and its menu: a StatusNotifier item (ayatana-appindicator) where the desktop has a host,
// else an icon in the X system tray. Without any tray the icon simply stays unseen; has_host tells.
// Main thread only.
#include "base/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shellkit {

enum class TrayIconEventKind { Click, DoubleClick };
enum class MouseButton { Left, Right, Middle };

struct TrayIconEvent {
  TrayIconEventKind kind;
  MouseButton button;
};

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
  std::string accelerator;  // shown beside the label, e.g. "Ctrl+Q"
  bool enabled = true;

  static TrayMenuItem separator() { return {}; }
  bool is_separator() const { return id.empty(); }
};

struct TrayIconOptions {
  std::string id;
  std::filesystem::path icon;
  std::string tooltip;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string& item_id)> on_menu_event;
};

class TrayIcon {
 public:
  // Fails when the icon file cannot be read as an image.
  static base::Result<std::unique_ptr<TrayIcon>> create(TrayIconOptions options);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  base::Status set_icon(const std::filesystem::path& icon);
  base::Status set_tooltip(const std::string& tooltip);
  base::Status set_menu(const std::vector<TrayMenuItem>& items);
  base::Status set_visible(bool visible);
  bool is_visible() const { return visible_; }
  // Whether a tray can show the icon now: a StatusNotifier watcher on the session bus or an X system tray
  // on the screen.
  bool has_host() const;

  // Called by the indicator when it falls back to the X tray, or returns from it.
  void start_fallback(void* status_icon);
  void stop_fallback();
  void deliver_icon_event(const TrayIconEvent& event);
  void deliver_menu_event(const std::string& item_id);
  void popup_menu(unsigned button, unsigned time);

 private:
  explicit TrayIcon(TrayIconOptions options);

  TrayIconOptions options_;
  void* indicator_ = nullptr;    // AppIndicator subtype
  void* status_icon_ = nullptr;  // GtkStatusIcon while in the X tray
  void* menu_ = nullptr;         // GtkMenu
  bool visible_ = true;
  unsigned watch_id_ = 0;  // the session bus watch on the StatusNotifier watcher's name
  bool watcher_present_ = false;
};

}  // namespace shellkit
