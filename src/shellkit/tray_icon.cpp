/*
 * Shows a tray icon through a subtype of AppIndicator and, while that has fallen back, through a
 * GtkStatusIcon. create checks the image, builds the indicator, ties it to its TrayIcon by object
 * data and gives it an empty menu before activating it. The subtype's two hooks find the TrayIcon
 * through that tie and call start_fallback or stop_fallback, which set and clear status_icon_. The
 * setters for icon, tooltip and visibility store the new value for a later fallback and apply it
 * to whichever icons exist now. Button presses and menu choices end in the deliver methods, which
 * call the callbacks from the options.
 */
#include "shellkit/tray_icon.h"

#include "base/log.h"
#include "shellkit/x_system_tray.h"

// GtkStatusIcon is the X system tray's only GTK interface; it is deprecated but the fallback needs it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <sstream>

namespace shellkit {
namespace {

constexpr const char* kOwnerKey = "shellkit-tray-owner";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemIdKey = "shellkit-item-id";

// Null before create has stored the pointer and after the destructor has cleared it, so the hooks
// must test it.
TrayIcon* owner_of(gpointer indicator) {
  return static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(indicator), kOwnerKey));
}

// GDK numbers the buttons 1 left, 2 middle, 3 right; other numbers count as left here. GDK also
// sends the plain presses of a double-click, so the callback sees Click, Click, DoubleClick.
gboolean on_status_icon_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  MouseButton button = event->button == 3   ? MouseButton::Right
                       : event->button == 2 ? MouseButton::Middle
                                            : MouseButton::Left;
  if (event->type == GDK_2BUTTON_PRESS) {
    tray->deliver_icon_event({TrayIconEventKind::DoubleClick, button});
  } else if (event->type == GDK_BUTTON_PRESS) {
    tray->deliver_icon_event({TrayIconEventKind::Click, button});
    if (button == MouseButton::Right) tray->popup_menu(event->button, event->time);
  }
  // TRUE marks the event as handled, so GTK does not go on to emit the status icon's own activate
  // or popup-menu signal.
  return TRUE;
}

}  // namespace
}  // namespace shellkit

// An indicator whose X-tray fallback is ours, so that clicks and double-clicks reach the handlers.
extern "C" {
// The parent must be the first member here and in the class struct: GObject treats a pointer to
// either as a pointer to its parent.
typedef struct {
  AppIndicator parent;
} ShellkitIndicator;
typedef struct {
  AppIndicatorClass parent_class;
} ShellkitIndicatorClass;
// Generates shellkit_indicator_get_type, and expects the class_init and init functions below under
// exactly these names, the empty one included.
G_DEFINE_TYPE(ShellkitIndicator, shellkit_indicator, APP_INDICATOR_TYPE)
}

// The indicator calls this when it finds no StatusNotifier host. The reference created here is the
// one shellkit_indicator_unfallback gives back.
static GtkStatusIcon* shellkit_indicator_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (auto* owner = shellkit::owner_of(indicator)) owner->start_fallback(icon);
  return icon;
}

static void shellkit_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  // Runs before the unref, because stop_fallback still disconnects handlers from the icon.
  if (auto* owner = shellkit::owner_of(indicator)) owner->stop_fallback();
  g_object_unref(icon);
}

static void shellkit_indicator_class_init(ShellkitIndicatorClass* klass) {
  AppIndicatorClass* base = APP_INDICATOR_CLASS(klass);
  base->fallback = &shellkit_indicator_fallback;
  base->unfallback = &shellkit_indicator_unfallback;
}

static void shellkit_indicator_init(ShellkitIndicator*) {}

namespace shellkit {
namespace {

// "Ctrl+Q" -> "<Control>q", the form GTK parses.
std::string gtk_accelerator(const std::string& text) {
  // "Ctrl+Shift+Q" splits into Ctrl, Shift and Q and gives "<Control><Shift>q". Only the last part
  // is taken as the key; the ones before it are matched as modifiers, in this exact spelling.
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '+');) parts.push_back(part);
  if (parts.empty()) return {};
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& m = parts[i];
    if (m == "Ctrl" || m == "Control" || m == "CmdOrCtrl")
      out += "<Control>";
    else if (m == "Shift")
      out += "<Shift>";
    else if (m == "Alt")
      out += "<Alt>";
    else if (m == "Super")
      out += "<Super>";
  }
  std::string key = parts.back();
  // Only single characters are lowered; names such as "F5" or "Delete" keep their case, which
  // GTK's key names depend on.
  if (key.size() == 1) key[0] = static_cast<char>(g_ascii_tolower(key[0]));
  return out + key;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  // The text belongs to the menu item. The call below makes a std::string copy of it, so the id
  // stays valid even if the callback replaces the menu.
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id) static_cast<TrayIcon*>(data)->deliver_menu_event(id);
}

// Loads the image only to learn whether it can be read, then drops it: the indicator's icon setter
// returns nothing that would tell of a failure.
base::Status check_image(const std::filesystem::path& icon) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), &error);
  if (!pixbuf) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return base::err("cannot load tray icon " + icon.string() + ": " + why);
  }
  g_object_unref(pixbuf);
  return base::ok_status();
}

}  // namespace

TrayIcon::TrayIcon(TrayIconOptions options) : options_(std::move(options)) {}

base::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconOptions options) {
  if (auto image = check_image(options.icon); !image) return base::err(image.error());
  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(options)));
  GObject* indicator = G_OBJECT(g_object_new(shellkit_indicator_get_type(), "id", tray->options_.id.c_str(), "category",
                                             "ApplicationStatus", nullptr));
  if (!indicator) return base::err("cannot create the tray icon");
  // A borrowed pointer. It stays valid when the unique_ptr is returned, since only the pointer
  // moves and not the object; the bus watch below relies on the same.
  g_object_set_data(indicator, kOwnerKey, tray.get());
  // Stored before the steps that can fail, so that the destructor releases the indicator on an
  // early return.
  tray->indicator_ = indicator;
  auto* app_indicator = reinterpret_cast<AppIndicator*>(indicator);
  app_indicator_set_icon_full(app_indicator, tray->options_.icon.c_str(), tray->options_.tooltip.c_str());
  app_indicator_set_title(app_indicator, tray->options_.tooltip.c_str());
  // An indicator without a menu is never registered; the real menu comes later.
  if (auto menu = tray->set_menu({}); !menu) return base::err(menu.error());
  app_indicator_set_status(app_indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The handlers run from the main loop, so watcher_present_ stays false until the loop has run,
  // even when a watcher is already there.
  tray->watch_id_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<TrayIcon*>(self)->watcher_present_ = true;
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayIcon*>(self)->watcher_present_ = false; },
      tray.get(), nullptr);
  return tray;
}

TrayIcon::~TrayIcon() {
  // Ended first, since the watch's handlers write to this object.
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (indicator_) {
    // Letting go of the indicator may end a fallback; with the owner cleared, that hook no longer
    // reaches a TrayIcon being destroyed. stop_fallback is then skipped, so its disconnecting is
    // done here.
    g_object_set_data(G_OBJECT(indicator_), kOwnerKey, nullptr);
    if (status_icon_) g_signal_handlers_disconnect_by_data(status_icon_, this);
    g_object_unref(indicator_);
  }
}

// The first half is the flag kept by the bus watch; the second is asked anew on each call that
// needs it.
bool TrayIcon::has_host() const { return watcher_present_ || x_system_tray_present(); }

// Applies the stored options and visible_, because the setters may have changed them while there
// was no status icon.
void TrayIcon::start_fallback(void* status_icon) {
  status_icon_ = status_icon;
  auto* icon = static_cast<GtkStatusIcon*>(status_icon);
  gtk_status_icon_set_from_file(icon, options_.icon.c_str());
  gtk_status_icon_set_tooltip_text(icon, options_.tooltip.c_str());
  gtk_status_icon_set_title(icon, options_.tooltip.c_str());
  gtk_status_icon_set_visible(icon, visible_);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(&on_status_icon_button), this);
  base::log::get("shellkit::tray")->debug("No StatusNotifier host; using the X system tray");
}

// Does not release the icon, which the calling hook does; the null makes the setters and
// popup_menu pass it by.
void TrayIcon::stop_fallback() {
  if (status_icon_) g_signal_handlers_disconnect_by_data(status_icon_, this);
  status_icon_ = nullptr;
}

void TrayIcon::deliver_icon_event(const TrayIconEvent& event) {
  if (options_.on_icon_event) options_.on_icon_event(event);
}

void TrayIcon::deliver_menu_event(const std::string& item_id) {
  if (options_.on_menu_event) options_.on_menu_event(item_id);
}

void TrayIcon::popup_menu(unsigned button, unsigned time) {
  if (!menu_ || !status_icon_) return;
  // The status icon is passed as data for GTK's positioning function, which places the menu beside
  // it.
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, status_icon_, button, time);
}

base::Status TrayIcon::set_icon(const std::filesystem::path& icon) {
  // Checked before anything changes, so an unreadable file leaves the old icon in place.
  if (auto image = check_image(icon); !image) return image;
  options_.icon = icon;
  app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_), icon.c_str(), options_.tooltip.c_str());
  if (status_icon_) gtk_status_icon_set_from_file(static_cast<GtkStatusIcon*>(status_icon_), icon.c_str());
  return base::ok_status();
}

base::Status TrayIcon::set_tooltip(const std::string& tooltip) {
  options_.tooltip = tooltip;
  app_indicator_set_title(static_cast<AppIndicator*>(indicator_), tooltip.c_str());
  if (status_icon_) gtk_status_icon_set_tooltip_text(static_cast<GtkStatusIcon*>(status_icon_), tooltip.c_str());
  return base::ok_status();
}

base::Status TrayIcon::set_menu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    // An empty id alone makes a separator; a label given with it is not shown.
    if (item.is_separator()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    // The item owns this copy of the id and frees it when it is destroyed, so `items` need not
    // outlive the call.
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.accelerator.empty()) {
      // Stays 0 when GTK cannot parse the text, and the item then shows no shortcut. The shortcut
      // is display only: no key is bound to the item here.
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtk_accelerator(item.accelerator).c_str(), &key, &mods);
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
      if (key != 0 && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    g_signal_connect(widget, "activate", G_CALLBACK(&on_item_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // The indicator takes its own reference; the old menu goes with it.
  app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(menu));
  // Borrowed: the indicator's reference keeps the menu alive until the next set_menu, which also
  // replaces this pointer.
  menu_ = menu;
  return base::ok_status();
}

base::Status TrayIcon::set_visible(bool visible) {
  visible_ = visible;
  // Passive hides the indicator but keeps it with its menu, so it can be made active again.
  app_indicator_set_status(static_cast<AppIndicator*>(indicator_),
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  if (status_icon_) gtk_status_icon_set_visible(static_cast<GtkStatusIcon*>(status_icon_), visible);
  return base::ok_status();
}

}  // namespace shellkit
#pragma GCC diagnostic pop
