#pragma once
// A top-level window holding one web view, known to the shell by its label. Main thread only.
#include "base/result.h"
#include "shellkit/web/bridge.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shellkit {

struct WindowConfig {
  std::string label;
  std::string url = "about:blank";
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool visible = true;
  bool centered = false;
  bool decorated = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus_on_show = true;  // whether showing the window gives it the keyboard focus
  // The web view's profile folder; the shell's default profile when absent.
  std::optional<std::filesystem::path> data_dir;
  // The label of a window, of the same profile, whose web process this window's page shares: one process
  // serves both pages instead of one each. Ignored when no such window exists.
  std::optional<std::string> shares_process_with;
  // The label of a window whose page loads first: this window's page starts loading once that one has
  // loaded, so the two do not compete for one web process. Loaded at once when no such window exists.
  std::optional<std::string> loads_after;
};

enum class Theme { Light, Dark };

// A colour of 8-bit red, green, blue and alpha.
struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

enum class WindowEventKind { CloseRequested, ThemeChanged, Focused, Unfocused, Destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only for CloseRequested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

class WebWindow {
 public:
  WebWindow(std::string label, GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // One per web view: the page bridge registers its message handlers and scripts here.
  WebKitUserContentManager* content_manager() const { return content_; }
  // The event listeners of the page now shown; a new page starts with none.
  web::EventListenerTable& listeners() { return listeners_; }

  bool is_destroyed() const { return window_ == nullptr; }
  bool is_visible() const;
  // Whether show() has been called on the window since it was created.
  bool has_been_shown() const { return shown_; }
  base::Status show();
  base::Status hide();
  base::Status unminimize();
  base::Status set_focus();
  base::Status load(const std::string& uri);
  // Runs `script` in the page; the answer is not waited for.
  base::Status evaluate_script(const std::string& script);
  // Runs `fn` once, on the main thread, when the page now loading has finished loading (failed loads
  // included); at once when no load is under way.
  void when_loaded(std::function<void()> fn);
  // The GTK theme the window is drawn with; absent when it cannot be read.
  std::optional<Theme> theme() const;
  // What shows where the page has not drawn: the window's own background, and the web view's (whose
  // default is white).
  base::Status set_background_color(Rgba colour);
  base::Status set_view_background_color(Rgba colour);

  // Called by the shell when GTK destroys the window.
  void mark_destroyed();

 private:
  base::Status require_alive() const;

  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  GtkCssProvider* background_ = nullptr;  // the window's background style, once one is set
  bool shown_ = false;
  web::EventListenerTable listeners_;
};

}  // namespace shellkit
