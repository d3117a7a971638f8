/*
 * Wraps a GTK window and its web view so that the object can still be called after GTK has
 * destroyed them. Once mark_destroyed clears the two pointers, the operations that return a status
 * stop at require_alive with an error, is_visible answers false, when_loaded runs its callback at
 * once and theme falls back to the default settings. The content manager is held by a reference of
 * its own and stays valid until the object goes.
 */
#include "shellkit/web_window.h"

#include "base/ascii_text.h"

namespace shellkit {

WebWindow::WebWindow(std::string label, GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content)
    : label_(std::move(label)), window_(window), view_(view), content_(content) {
  g_object_ref(content_);
}

WebWindow::~WebWindow() {
  g_object_unref(content_);
  if (background_) g_object_unref(background_);
  // The pointer is null when mark_destroyed ran first, which keeps a window that GTK already
  // destroyed from being destroyed again.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebWindow::mark_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
}

base::Status WebWindow::require_alive() const {
  if (!window_) return base::err("window \"" + label_ + "\" was destroyed");
  return base::ok_status();
}

bool WebWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

base::Status WebWindow::show() {
  if (auto alive = require_alive(); !alive) return alive;
  gtk_widget_show(GTK_WIDGET(window_));
  shown_ = true;
  return base::ok_status();
}

base::Status WebWindow::hide() {
  if (auto alive = require_alive(); !alive) return alive;
  gtk_widget_hide(GTK_WIDGET(window_));
  return base::ok_status();
}

base::Status WebWindow::unminimize() {
  if (auto alive = require_alive(); !alive) return alive;
  gtk_window_deiconify(window_);
  return base::ok_status();
}

base::Status WebWindow::set_focus() {
  if (auto alive = require_alive(); !alive) return alive;
  gtk_window_present(window_);
  return base::ok_status();
}

base::Status WebWindow::load(const std::string& uri) {
  if (auto alive = require_alive(); !alive) return alive;
  webkit_web_view_load_uri(view_, uri.c_str());
  return base::ok_status();
}

base::Status WebWindow::evaluate_script(const std::string& script) {
  if (auto alive = require_alive(); !alive) return alive;
  // No callback is passed, so an ok status means that the script was handed to a live view, not
  // that it ran without an error.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return base::ok_status();
}

void WebWindow::when_loaded(std::function<void()> fn) {
  if (!view_ || !webkit_web_view_is_loading(view_)) return fn();
  struct Pending {
    std::function<void()> fn;
    gulong handler = 0;
  };
  // The callback lives on the heap for as long as the signal's closure does. If the view goes away
  // before the load ends, the closure's destroy function frees it and `fn` never runs.
  auto* pending = new Pending{std::move(fn)};
  pending->handler = g_signal_connect_data(
      view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* p = static_cast<Pending*>(data);
        // The callback is moved out before the disconnect gives up the struct that holds it; after
        // that, `p` must not be read.
        auto run = std::move(p->fn);
        g_signal_handler_disconnect(view, p->handler);  // frees `p`
        run();
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
}

std::optional<Theme> WebWindow::theme() const {
  GtkSettings* settings = window_ ? gtk_widget_get_settings(GTK_WIDGET(window_)) : gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  const std::string theme_name = base::ascii::lower(name ? name : "");
  g_free(name);
  // Either sign is enough: the preference flag, or a name such as "Adwaita-dark", compared in
  // lower case. With no flag and no name there is nothing to judge by.
  if (prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark")) return Theme::Dark;
  if (theme_name.empty()) return std::nullopt;
  return Theme::Light;
}

base::Status WebWindow::set_background_color(Rgba colour) {
  if (auto alive = require_alive(); !alive) return alive;
  // The provider is created and attached once; later colours are loaded into the same provider, so
  // styles do not pile up on the window.
  if (!background_) {
    background_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(background_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // Alpha in thousandths, written by hand: a printf of a fraction would follow the locale's decimal mark.
  const int alpha = (colour.alpha * 1000 + 127) / 255;
  // Adding 127 before the division rounds to the nearest thousandth: alpha 128 gives 128127 / 255
  // = 502, so "0.502"; alpha 1 gives 4, padded to "0.004"; alpha 255 gives 1000, so "1".
  const std::string alpha_text = alpha >= 1000 ? "1"
                                               : "0." +
                                                     std::string(alpha < 10    ? "00"
                                                                 : alpha < 100 ? "0"
                                                                               : "") +
                                                     std::to_string(alpha);
  const std::string css = "window { background-color: rgba(" + std::to_string(colour.red) + "," +
                          std::to_string(colour.green) + "," + std::to_string(colour.blue) + "," + alpha_text +
                          "); background-image: none; }";
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(background_, css.c_str(), -1, &error)) {
    std::string reason = error ? error->message : "the style was refused";
    if (error) g_error_free(error);
    return base::err(reason);
  }
  return base::ok_status();
}

base::Status WebWindow::set_view_background_color(Rgba colour) {
  if (auto alive = require_alive(); !alive) return alive;
  // GdkRGBA wants fractions from 0 to 1; dividing by the integer 255 would turn every value below
  // 255 into 0.
  const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);
  return base::ok_status();
}

}  // namespace shellkit
