// A stand-in for the login manager on the system bus named by DBUS_SYSTEM_BUS_ADDRESS: owns
// org.freedesktop.login1, answers GetSessionByPID and GetSession with session "_31" for every process and
// session id, prints "ready", then reads one word a line from its input and announces it on the bus as the
// login manager does: "sleep"/"resume" as PrepareForSleep(true/false), "lock"/"unlock" as session _31's
// Lock/Unlock, "lock-other"/"unlock-other" as those of another user's session _32. Prints "sent WORD" once
// the signal has left. Usage: fake-logind
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool emit(GDBusConnection* bus, const char* path, const char* interface, const char* member, GVariant* parameters) {
  GError* error = nullptr;
  const bool sent = g_dbus_connection_emit_signal(bus, nullptr, path, interface, member, parameters, &error) &&
                    g_dbus_connection_flush_sync(bus, nullptr, &error);
  if (!sent) std::fprintf(stderr, "cannot send %s: %s\n", member, error ? error->message : "unknown");
  if (error) g_error_free(error);
  return sent;
}

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";
constexpr const char* kOtherSessionPath = "/org/freedesktop/login1/session/_32";

bool announce(GDBusConnection* bus, const std::string& word) {
  constexpr const char* kManager = "org.freedesktop.login1.Manager";
  constexpr const char* kSession = "org.freedesktop.login1.Session";
  if (word == "sleep" || word == "resume")
    return emit(bus, "/org/freedesktop/login1", kManager, "PrepareForSleep", g_variant_new("(b)", word == "sleep"));
  if (word == "lock") return emit(bus, kSessionPath, kSession, "Lock", nullptr);
  if (word == "unlock") return emit(bus, kSessionPath, kSession, "Unlock", nullptr);
  if (word == "lock-other") return emit(bus, kOtherSessionPath, kSession, "Lock", nullptr);
  if (word == "unlock-other") return emit(bus, kOtherSessionPath, kSession, "Unlock", nullptr);
  std::fprintf(stderr, "unknown notice '%s'\n", word.c_str());
  return false;
}

void on_manager_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
}

// The manager's session look-ups, answered on a thread of its own while the main thread reads words.
void serve_manager(GDBusConnection* bus) {
  static const char* kIntrospection =
      "<node><interface name='org.freedesktop.login1.Manager'>"
      "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
      "</interface></node>";
  static const GDBusInterfaceVTable vtable = {&on_manager_call, nullptr, nullptr, {}};
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context);
  std::thread([context] {
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
  }).detach();
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no system bus: %s\n", error ? error->message : "unknown");
    return 1;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    std::fprintf(stderr, "cannot own org.freedesktop.login1: %s\n", error ? error->message : "not the owner");
    return 1;
  }
  serve_manager(bus);
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string word(line, strcspn(line, "\r\n"));
    if (word.empty()) continue;
    if (announce(bus, word)) std::printf("sent %s\n", word.c_str());
    std::fflush(stdout);
  }
  g_object_unref(bus);
  return 0;
}
