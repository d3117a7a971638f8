/*
 * Turns GTK signals and events from any thread into calls on the main loop, and opens the web-view
 * windows they go to. `build` starts GTK and must come first; schemes and hooks are then stored
 * and take effect as `create_window` makes contexts and views, so one added later misses those
 * that exist. Window signals reach the window event handler through a `Binding`, while `emit` and
 * `emit_to` move to the main thread and run a script in pages that listen. Windows stay in
 * `windows_` after GTK destroys them, only marked, so pointers to them hold until the shell goes.
 */
#include "shellkit/shell.h"

#include "base/log.h"
#include "base/user_environment.h"
#include "shellkit/main_thread.h"

#include <algorithm>

namespace shellkit {
namespace {

GMainLoop* g_loop = nullptr;  // the loop `run` is in; quitting it is safe from any thread

// `data` points at the handler inside `schemes_`, so that vector must not change once a context
// has been registered with it.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) { (*static_cast<UriSchemeHandler*>(data))(request); }

}  // namespace

// A value already set, even an empty one, makes this false, so `build` later leaves the user's
// setting alone.
bool skip_toolkit_gl_probe() {
  if (g_getenv("GDK_GL")) return false;
  return base::set_for_this_process("GDK_GL", "disable");
}

bool skip_web_gpu_renderer() {
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return false;
  return base::set_for_this_process("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

// GTK passes a callback a single pointer, so the pair is bundled here; `bindings_` keeps each one
// until the shell is gone.
struct Shell::Binding {
  Shell* shell;
  WebWindow* window;
};

base::Result<std::unique_ptr<Shell>> Shell::build(const ShellConfig& config) {
  if (!config.program_name.empty()) g_set_prgname(config.program_name.c_str());
  // The outcome is held back rather than returned at once, so that the variable is also removed
  // when no display opens.
  const bool started = gtk_init_check(nullptr, nullptr);
  // Read once as GTK started: no program started later (a web process, an opened file's viewer) inherits it.
  if (config.gl_probe_skipped) g_unsetenv("GDK_GL");
  if (!started) return base::err("failed to initialize GTK: cannot open display");
  mark_main_thread();
  std::unique_ptr<Shell> shell(new Shell());
  shell->config_ = config;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&Shell::on_theme_changed), shell.get());
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(&Shell::on_theme_changed),
                     shell.get());
  }
  return shell;
}

// The GTK settings outlive the shell, so its handlers go first. The window handler is cleared
// before the windows, so a signal raised as they go no longer reaches it, and the contexts are
// released last, after the windows that used them.
Shell::~Shell() {
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
  window_handler_ = nullptr;
  windows_.clear();
  for (auto& [dir, context] : contexts_) g_object_unref(context);
}

void Shell::register_uri_scheme(const std::string& scheme, UriSchemeHandler handler) {
  schemes_.emplace_back(scheme, std::move(handler));
}

void Shell::on_web_context_created(std::function<void(WebKitWebContext*)> hook) {
  context_hooks_.push_back(std::move(hook));
}

void Shell::on_web_view_created(std::function<void(WebWindow&)> hook) { view_hooks_.push_back(std::move(hook)); }

void Shell::set_window_event_handler(WindowEventHandler handler) { window_handler_ = std::move(handler); }

base::Status Shell::set_default_window_icon(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> rgba) {
  // An empty image or a wrong byte count is refused before GdkPixbuf gets the pixels: 32 x 32
  // needs 32 * 32 * 4 = 4096 bytes.
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
    return base::err("a window icon of " + std::to_string(width) + " x " + std::to_string(height) + " needs " +
                     std::to_string(std::size_t{width} * height * 4) + " bytes of RGBA, not " +
                     std::to_string(rgba.size()));
  // Copies the pixels, so the caller's buffer may go after the call; the pixbuf keeps its own
  // reference to the copy.
  GBytes* pixels = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                              static_cast<int>(height), static_cast<int>(width * 4));
  g_bytes_unref(pixels);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  return base::ok_status();
}

// Windows with the same profile folder share one context, and `contexts_` owns its reference. The
// key is the path's text, so `/p/a` and `/p/a/` count as two folders.
WebKitWebContext* Shell::context_for(const std::optional<std::filesystem::path>& data_dir) {
  std::string key = data_dir ? data_dir->string() : std::string();
  if (auto found = contexts_.find(key); found != contexts_.end()) return found->second;
  WebKitWebContext* context;
  if (data_dir) {
    std::string cache = (*data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data_dir->c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  // One page per window with no history to go back to: neither earlier documents nor their resources are
  // kept in memory for a return that never comes.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Schemes must be known before the first page of the context loads.
  for (auto& [scheme, handler] : schemes_)
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_scheme, &handler, nullptr);
  for (auto& hook : context_hooks_) hook(context);
  contexts_.emplace(key, context);
  return context;
}

base::Result<WebWindow*> Shell::create_window(const WindowConfig& config) {
  if (window(config.label)) return base::err("a window with the label \"" + config.label + "\" already exists");
  WebKitWebContext* context = context_for(config.data_dir);
  // A related view runs in the process of the view it is related to.
  WebKitWebView* related = nullptr;
  if (config.shares_process_with) {
    WebWindow* other = window(*config.shares_process_with);
    // Related views share a context, so with another profile folder, or when the other window is
    // gone, the new view simply gets no relation.
    if (other && webkit_web_view_get_context(other->web_view()) == context) related = other->web_view();
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Our pages are small and mostly still: drawn without GPU compositing, the web process keeps no GL
  // context, compositing threads or graphics memory for them, and they start sooner.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Features no page here uses: nothing of them is set up in the web process.
  g_object_set(settings, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-page-cache", FALSE,
               "enable-media-stream", FALSE, "enable-site-specific-quirks", FALSE, nullptr);
  // A related view takes its context from the view it is related to; WebKit refuses both set at once.
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                      settings, "user-content-manager", content,
                                                      "is-controlled-by-automation", config_.automation, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                      settings, "user-content-manager", content,
                                                      "is-controlled-by-automation", config_.automation, nullptr));
  g_object_unref(settings);
  GtkWidget* gtk_win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(gtk_win);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  if (!config.resizable) {
    // A fixed size: the content asks for exactly this much and the window may not change it, which also
    // keeps window managers from maximising it.
    gtk_widget_set_size_request(view, config.width, config.height);
    gtk_window_set_resizable(win, FALSE);
  }
  if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, config.decorated);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config.skip_taskbar);
  gtk_window_set_focus_on_map(win, config.focus_on_show);
  gtk_container_add(GTK_CONTAINER(gtk_win), view);
  gtk_widget_show(view);

  // Heap objects keep their address as the vector grows, which the bindings, the hooks and the
  // returned pointer depend on.
  windows_.push_back(std::make_unique<WebWindow>(config.label, win, WEBKIT_WEB_VIEW(view), content));
  g_object_unref(content);
  WebWindow* created = windows_.back().get();
  bindings_.push_back(std::make_unique<Binding>(Binding{this, created}));
  Binding* binding = bindings_.back().get();
  g_signal_connect(gtk_win, "delete-event", G_CALLBACK(&Shell::on_delete), binding);
  g_signal_connect(gtk_win, "destroy", G_CALLBACK(&Shell::on_destroy), binding);
  g_signal_connect(gtk_win, "focus-in-event", G_CALLBACK(&Shell::on_focus_in), binding);
  g_signal_connect(gtk_win, "focus-out-event", G_CALLBACK(&Shell::on_focus_out), binding);

  for (auto& hook : view_hooks_) hook(*created);
  // With `loads_after` naming a live window, this page waits for that one; otherwise it loads now
  // and a failure is returned. The callback keeps the label, not the pointer, and looks the window
  // up again, so one closed in the meantime is not loaded. An error of the delayed load is
  // dropped.
  WebWindow* first = config.loads_after ? window(*config.loads_after) : nullptr;
  if (first) {
    first->when_loaded([this, label = config.label, url = config.url] {
      if (WebWindow* later = window(label)) (void)later->load(url);
    });
  } else if (auto loaded = created->load(config.url); !loaded) {
    return base::err(loaded.error());
  }
  // A hidden window still exists on the display, unmapped, as it will when shown.
  if (config.visible)
    gtk_widget_show(gtk_win);
  else
    gtk_widget_realize(gtk_win);
  return created;
}

WebWindow* Shell::window(const std::string& label) {
  for (auto& w : windows_)
    if (!w->is_destroyed() && w->label() == label) return w.get();
  return nullptr;
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : windows_)
    if (!w->is_destroyed()) labels.push_back(w->label());
  return labels;
}

void Shell::deliver(WebWindow& target, const std::string& event, const nlohmann::ordered_json& payload,
                    std::optional<std::string_view> to_label) {
  auto ids = target.listeners().listeners_for(event, to_label);
  if (ids.empty()) return;
  if (auto sent = target.evaluate_script(web::event_delivery_script(event, payload, ids)); !sent)
    base::log::get("shellkit")->warn("Event {} not delivered to {}: {}", event, target.label(), sent.error());
}

void Shell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  run_on_main([this, event, payload] {
    for (auto& w : windows_)
      if (!w->is_destroyed()) deliver(*w, event, payload, std::nullopt);
  });
}

void Shell::emit_to(const std::string& window_label, const std::string& event, const nlohmann::ordered_json& payload) {
  // Every page hears it whose listener targets that window or listens to the name from anywhere.
  run_on_main([this, window_label, event, payload] {
    // Without a live target the event goes nowhere, not even to pages that listen from anywhere.
    if (!window(window_label)) return;
    for (auto& w : windows_)
      if (!w->is_destroyed()) deliver(*w, event, payload, window_label);
  });
}

// Calls the handler directly and reads the event back afterwards; only a close request passes
// `prevented`, as the other kinds cannot be refused.
void Shell::dispatch_window_event(WebWindow& target, WindowEventKind kind, bool* prevented) {
  WindowEvent event(kind);
  if (window_handler_) window_handler_(target, event);
  if (prevented) *prevented = event.close_prevented();
}

// TRUE tells GTK the event is dealt with and keeps the window open. FALSE lets GTK destroy it,
// which then leads to `on_destroy`.
gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  bool prevented = false;
  b->shell->dispatch_window_event(*b->window, WindowEventKind::CloseRequested, &prevented);
  return prevented ? TRUE : FALSE;
}

void Shell::on_destroy(GtkWidget*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  // Marked before the handler runs, so `window_labels` called there no longer lists it: closing
  // the last window gives an empty list.
  b->window->mark_destroyed();
  b->shell->dispatch_window_event(*b->window, WindowEventKind::Destroyed, nullptr);
}

gboolean Shell::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  // Pages are told before the handler; the payload is JSON null. FALSE lets GTK do its own focus
  // handling too.
  b->shell->emit_to(b->window->label(), "shellkit://focus", nullptr);
  b->shell->dispatch_window_event(*b->window, WindowEventKind::Focused, nullptr);
  return FALSE;
}

gboolean Shell::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  b->shell->emit_to(b->window->label(), "shellkit://blur", nullptr);
  b->shell->dispatch_window_event(*b->window, WindowEventKind::Unfocused, nullptr);
  return FALSE;
}

void Shell::on_theme_changed(GObject*, GParamSpec*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  for (auto& w : shell->windows_)
    if (!w->is_destroyed()) shell->dispatch_window_event(*w, WindowEventKind::ThemeChanged, nullptr);
}

base::Result<int> Shell::run(std::function<base::Status()> setup) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_loop = loop;
  std::optional<std::string> setup_error;
  // Queued, not called, so `setup` runs inside the loop and its quit takes effect. Capturing
  // locals by reference works because `run` does not return before the loop ends.
  post_to_main([&] {
    if (auto ready = setup(); !ready) {
      setup_error = ready.error();
      g_main_loop_quit(loop);
    }
  });
  loop_running_ = true;
  run_main_loop(loop);
  loop_running_ = false;
  g_loop = nullptr;
  g_main_loop_unref(loop);
  // A failed setup outranks the exit code; without `exit` the code is 0.
  if (setup_error) return base::err(*setup_error);
  return exit_code_;
}

// Posting puts both the write of `exit_code_` and the quit on the main thread, where `run` reads
// the code, so no lock is needed. Outside `run` there is no loop to quit and only the code is
// kept.
void Shell::exit(int code) {
  post_to_main([this, code] {
    exit_code_ = code;
    if (g_loop) g_main_loop_quit(g_loop);
  });
}

}  // namespace shellkit
