#pragma once
// The desktop shell: the GTK main loop, web-view windows by label, the event bus to all windows or one,
// application state by type, and process exit. Build it on the thread that will run the loop.
#include "shellkit/app_state.h"
#include "base/event_emitter.h"
#include "base/result.h"
#include "shellkit/web_window.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace shellkit {

struct ShellConfig {
  std::string identifier;  // e.g. "app.velmar"
  std::string program_name;
  // Lets WebKitWebDriver drive the windows: their web views are created under automation control.
  bool automation = false;
  // What skip_toolkit_gl_probe answered: the variable it set is taken away again once GTK has started.
  bool gl_probe_skipped = false;
};

// The web views draw without GL (their hardware acceleration is off), so GTK need not probe the display's
// GL as it starts, which loads the GL driver and takes most of its start-up time. Call before the threads
// start that may read the environment: it sets a variable that GTK reads when it starts (a value the user
// set stays); answers whether it set it.
bool skip_toolkit_gl_probe();

// For the same reason the web engine need not ready its GPU-buffer renderer, whose checks, made as the
// first web context is created, hold up the main window's creation and its page. Call before the threads
// start that may read the environment; the variable stays set, as the web engine reads it when its
// contexts and processes start (a value the user set stays), but the programs this one starts do not get
// it. Answers whether it set it.
bool skip_web_gpu_renderer();

using WindowEventHandler = std::function<void(WebWindow&, WindowEvent&)>;
using UriSchemeHandler = std::function<void(WebKitURISchemeRequest*)>;

class Shell final : public base::EventEmitter {
 public:
  // Initialises GTK; fails when there is no display.
  static base::Result<std::unique_ptr<Shell>> build(const ShellConfig& config);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  AppState& state() { return state_; }
  bool automation() const { return config_.automation; }

  // Hooks for the page bridge, to be set before the first window exists: a URI scheme served on every
  // web context, a call for each new web context and one for each new web view (before its first load).
  void register_uri_scheme(const std::string& scheme, UriSchemeHandler handler);
  void on_web_context_created(std::function<void(WebKitWebContext*)> hook);
  void on_web_view_created(std::function<void(WebWindow&)> hook);

  void set_window_event_handler(WindowEventHandler handler);

  // Main thread. The icon of every window that sets none of its own, also of windows that exist already:
  // `rgba` holds width x height pixels of 8-bit RGBA, rows from top to bottom.
  base::Status set_default_window_icon(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

  // Main thread. A label may be used once.
  base::Result<WebWindow*> create_window(const WindowConfig& config);
  // Main thread. Null when no live window has the label.
  WebWindow* window(const std::string& label);
  // Main thread. The labels of the live windows, in creation order.
  std::vector<std::string> window_labels() const;

  // base::EventEmitter, from any thread: delivered on the main thread to the pages' listeners.
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void emit_to(const std::string& window_label, const std::string& event,
               const nlohmann::ordered_json& payload) override;

  // Runs `setup` once the loop is ready, then the loop. An error of `setup` ends the loop at once and comes
  // back as the result; otherwise the result is the exit code given to `exit`.
  base::Result<int> run(std::function<base::Status()> setup);
  // From any thread: ends the loop with `code`.
  void exit(int code);

 private:
  Shell() = default;
  WebKitWebContext* context_for(const std::optional<std::filesystem::path>& data_dir);
  // `to_label`: the window the emission is meant for; absent for an emission to every window.
  void deliver(WebWindow& window, const std::string& event, const nlohmann::ordered_json& payload,
               std::optional<std::string_view> to_label);
  void dispatch_window_event(WebWindow& window, WindowEventKind kind, bool* prevented);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_window);
  static void on_destroy(GtkWidget*, gpointer self_window);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self_window);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self_window);
  static void on_theme_changed(GObject*, GParamSpec*, gpointer self);

  struct Binding;  // (shell, window) pair handed to GTK callbacks

  ShellConfig config_;
  AppState state_;
  WindowEventHandler window_handler_;
  std::vector<std::pair<std::string, UriSchemeHandler>> schemes_;
  std::vector<std::function<void(WebKitWebContext*)>> context_hooks_;
  std::vector<std::function<void(WebWindow&)>> view_hooks_;
  std::map<std::string, WebKitWebContext*> contexts_;  // by profile folder ("" = default)
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  int exit_code_ = 0;
  bool loop_running_ = false;
};

}  // namespace shellkit
