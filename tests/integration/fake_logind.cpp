// A stand-in for the login manager on the system bus named by DBUS_SYSTEM_BUS_ADDRESS: owns
// org.freedesktop.login1, prints "ready", then reads one word a line from its input and announces it on the
// bus as the login manager does: "sleep"/"resume" as PrepareForSleep(true/false), "lock"/"unlock" as the
// session's Lock/Unlock. Prints "sent WORD" once the signal has left. Usage: fake-logind
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool emit(GDBusConnection* bus, const char* path, const char* interface, const char* member, GVariant* parameters) {
  GError* error = nullptr;
  const bool sent = g_dbus_connection_emit_signal(bus, nullptr, path, interface, member, parameters, &error) &&
                    g_dbus_connection_flush_sync(bus, nullptr, &error);
  if (!sent) std::fprintf(stderr, "cannot send %s: %s\n", member, error ? error->message : "unknown");
  if (error) g_error_free(error);
  return sent;
}

bool announce(GDBusConnection* bus, const std::string& word) {
  constexpr const char* kManager = "org.freedesktop.login1.Manager";
  constexpr const char* kSession = "org.freedesktop.login1.Session";
  constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";
  if (word == "sleep" || word == "resume")
    return emit(bus, "/org/freedesktop/login1", kManager, "PrepareForSleep", g_variant_new("(b)", word == "sleep"));
  if (word == "lock") return emit(bus, kSessionPath, kSession, "Lock", nullptr);
  if (word == "unlock") return emit(bus, kSessionPath, kSession, "Unlock", nullptr);
  std::fprintf(stderr, "unknown notice '%s'\n", word.c_str());
  return false;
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
