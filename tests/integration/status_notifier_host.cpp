// A StatusNotifier watcher and host in one, for tests: owns "org.kde.StatusNotifierWatcher" on the session
// bus, accepts item registrations, and prints one line per icon an item shows, in the order the item showed
// them ("icon <IconName>"), after "registered <bus name> <path>". A desktop's tray reads the same property
// when the item announces NewIcon. On SIGUSR1 it clicks the item's menu entry labelled LABEL, as a user
// choosing it in the tray's menu would ("clicked LABEL"). Prints "watching <pid>" once it owns the name.
// Usage: status-notifier-host [LABEL]
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// All work runs in callbacks on one GLib main loop, so the shared `item` needs no lock. A
// registration fills `item`, subscribes to its signals and asks for its icon; each later signal
// asks again, and the replies end in on_icon_name, which prints changes only. SIGUSR1 is
// dispatched from the same loop to click_entry, which fetches the menu path, then the layout, then
// sends the click, each step needing the reply of the one before.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct Item {
  // Borrowed from the registration call, without a reference of its own; null until an item
  // registers, which click_entry checks first.
  GDBusConnection* connection = nullptr;
  std::string bus_name;
  std::string path;
  std::string registered;  // as the watcher lists it
  // Empty until the first named icon, so an item that starts without an icon name prints no line
  // for it.
  std::string last_icon;
};

Item item;
std::string click_label;

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // stdout is fully buffered when it is a pipe or file; without the flush a waiting test would not
  // see the line.
  std::fflush(stdout);
}

void on_icon_name(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    print_line(std::string("error ") + error->message);
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The string is copied because g_variant_get_string points into `value`, which is released next.
  // A value of another type counts as an empty name.
  std::string icon = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  // Any signal of the item leads here, also one that left the icon alone. Only the last name is
  // compared: replies a, a, b, a print a, b, a.
  if (icon == item.last_icon) return;
  item.last_icon = icon;
  print_line("icon " + icon);
}

// Replies arrive in the order of the calls, so the printed icons follow the item's changes.
void read_icon() {
  // Asynchronous, so the loop goes on serving the item meanwhile. A reply that is not "(v)" or
  // takes over 2 seconds arrives as an error, so on_icon_name can unpack any reply it gets.
  g_dbus_connection_call(item.connection, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconName"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &on_icon_name, nullptr);
}

void on_item_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
  read_icon();
}

// The id of the entry labelled `label` in a menu layout "(ia{sv}av)", or -1.
int find_entry(GVariant* layout, const std::string& label) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  int found = -1;
  const gchar* text = nullptr;
  // "&s" borrows the text from `properties`, so it is compared before that is released. An entry
  // without a string label, such as a separator, does not match.
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
  // Depth first, ending at the first match. Each child is boxed in a variant, hence the two
  // unwrapping steps: for a root 0 holding child 3 labelled "Quit", looking for "Quit" fails on
  // the root, unboxes the child and returns 3.
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_entry(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return found;
}

// Synchronous calls: the host does nothing else meanwhile, and a test waits for the outcome anyway.
GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  // A floating `parameters` is consumed by the call. The caller owns the reply and must release
  // it; null means the error is already printed.
  GVariant* reply = g_dbus_connection_call_sync(item.connection, item.bus_name.c_str(), path, interface, method,
                                                parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    print_line(std::string("error ") + method + ": " + error->message);
    g_error_free(error);
  }
  return reply;
}

gboolean click_entry(gpointer) {
  if (!item.connection) {
    print_line("error no item registered");
    // Every path returns G_SOURCE_CONTINUE; otherwise the signal source would be removed and a
    // later SIGUSR1 would not click.
    return G_SOURCE_CONTINUE;
  }
  GVariant* menu = call(item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  if (!menu) return G_SOURCE_CONTINUE;
  GVariant* boxed = nullptr;
  g_variant_get(menu, "(v)", &boxed);
  const std::string menu_path = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(menu);
  const gchar* no_properties[] = {nullptr};
  // Parent 0 is the menu's root, depth -1 asks for all levels, and an empty name list asks for all
  // properties.
  GVariant* layout =
      call(menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties));
  if (!layout) return G_SOURCE_CONTINUE;
  // The reply is the layout's revision followed by the layout itself, so the root entry is child
  // 1.
  GVariant* root = g_variant_get_child_value(layout, 1);
  const int id = find_entry(root, click_label);
  g_variant_unref(root);
  g_variant_unref(layout);
  if (id < 0) {
    print_line("error no menu entry " + click_label);
    return G_SOURCE_CONTINUE;
  }
  // Printed before the event is sent, so it precedes any icon line the click causes. If the event
  // fails, an error line follows it.
  print_line("clicked " + click_label);
  GVariant* done = call(menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (done) g_variant_unref(done);
  return G_SOURCE_CONTINUE;
}

void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    // An item names either its object path (on the caller's connection) or a bus name (at the usual path).
    item.connection = connection;
    item.bus_name = service[0] == '/' ? sender : service;
    item.path = service[0] == '/' ? service : "/StatusNotifierItem";
    // "/Tray" from sender ":1.7" gives ":1.7/Tray"; the name "org.example.App" gives
    // "org.example.App/StatusNotifierItem".
    item.registered = item.bus_name + item.path;
    // The null member matches every signal of the interface. Subscribing before the first
    // read_icon means a change after that read still triggers another.
    g_dbus_connection_signal_subscribe(connection, item.bus_name.c_str(), "org.kde.StatusNotifierItem", nullptr,
                                       item.path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_item_signal, nullptr,
                                       nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.registered.c_str()),
                                  nullptr);
    // The icon's reply is handled only once the loop runs again, so this line comes before the
    // item's first icon.
    print_line("registered " + item.bus_name + " " + item.path);
    read_icon();
    return;
  }
  // A host registration needs only an empty reply, as this process reports itself as the host.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer) {
  if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // Before any registration the list is an empty array, which the builder can end because its
    // type is given up front.
    if (!item.registered.empty()) g_variant_builder_add(&items, "s", item.registered.c_str());
    return g_variant_builder_end(&items);
  }
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) click_label = argv[1];
  // Installed before the name is owned, so a SIGUSR1 sent after the "watching" line cannot end the
  // process by its default action.
  g_unix_signal_add(SIGUSR1, &click_entry, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&on_method, &on_property, nullptr, {}};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The first callback runs before the name is requested, so a client that sees the name finds the
  // object already there. The last one also runs when another process holds the name, and exits
  // with 1.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, gpointer data) {
        auto* info = static_cast<GDBusNodeInfo*>(data);
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) { print_line("watching " + std::to_string(getpid())); },
      [](GDBusConnection*, const gchar* name, gpointer) {
        std::fprintf(stderr, "lost or could not own %s\n", name);
        std::exit(1);
      },
      node, nullptr);
  g_main_loop_run(loop);
  return 1;
}
