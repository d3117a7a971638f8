// Owns a well-known name on the session bus until the bus goes away or the process is ended: a stand-in
// for a service whose mere presence the program checks. Usage: bus-name-owner <name>
#include <gio/gio.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <name>\n", argv[0]);
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
      [](GDBusConnection*, const gchar* name, gpointer data) {
        std::fprintf(stderr, "lost or could not own %s\n", name);
        g_main_loop_quit(static_cast<GMainLoop*>(data));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 1;
}
