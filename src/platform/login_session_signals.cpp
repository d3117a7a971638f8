/*
 * Reports sleep, resume, lock and unlock from logind through a callback. start() launches a thread
 * with its own main context and bus connection, then waits on a promise until that thread has
 * connected or failed. The thread subscribes to the signals and runs a main loop, from which the
 * callback is called, until the destructor quits it. A failed session lookup does not fail the
 * start: sleep and resume are still reported, and watched_session() carries the error.
 */
#include "platform/login_session_signals.h"

#include "base/thread_name.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace platform {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 5000;

// One Manager method that answers a session's object path.
base::Result<std::string> session_path(GDBusConnection* bus, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  // With the reply type given, GLib turns an answer of another shape into an error, so the
  // unpacking below always meets an "(o)".
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kLogind, kManagerPath, kManagerInterface, method, parameters,
                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    std::string text = std::string(method) + ": " + (error ? error->message : "no answer");
    if (error) g_error_free(error);
    return base::err(text);
  }
  const gchar* path = nullptr;
  // "&o" borrows the string from the reply, so it is copied before the reply is released.
  g_variant_get(reply, "(&o)", &path);
  std::string found = path ? path : "";
  g_variant_unref(reply);
  return found;
}

// logind's session of the process, else the one its XDG_SESSION_ID names.
base::Result<std::string> find_session(GDBusConnection* bus, const LoginSessionIdentity& identity) {
  auto by_pid = session_path(bus, "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(identity.pid)));
  // Without a session id to fall back on, the result of the pid lookup stands, error included.
  if (by_pid || !identity.session_id || identity.session_id->empty()) return by_pid;
  auto by_id = session_path(bus, "GetSession", g_variant_new("(s)", identity.session_id->c_str()));
  if (by_id) return by_id;
  return base::err(by_pid.error() + "; " + by_id.error());
}

class GioSessionSignals final : public LoginSessionSignals {
 public:
  GioSessionSignals(LoginSessionIdentity identity, std::function<void(SessionNotice)> on_notice)
      : identity_(std::move(identity)), on_notice_(std::move(on_notice)) {}

  base::Result<std::string> watched_session() const override { return session_; }

  // The order matters: the loop and context may only be released once the thread that uses them
  // has been joined. After a failed start() the loop is null and the thread already joined, so
  // only the context is left to release. Must not run from inside the callback, because the thread
  // would then join itself.
  ~GioSessionSignals() override {
    if (loop_) {
      // Quits the loop from its own context, so a quit before the loop runs is not lost.
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    if (thread_.joinable()) thread_.join();
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
  }

  // Blocks while the thread connects and looks up the session, which can take two logind calls of
  // up to 5 s each. What the thread writes before it fulfils the promise, session_ and loop_ among
  // it, can be read after get() without a lock.
  base::Status start() {
    context_ = g_main_context_new();
    std::promise<base::Status> connected;
    auto answer = connected.get_future();
    // The thread owns the promise: it may still be inside set_value when the answer has arrived here.
    thread_ = std::thread([this, promise = std::move(connected)]() mutable { run(promise); });
    auto status = answer.get();
    if (!status) thread_.join();
    return status;
  }

 private:
  void run(std::promise<base::Status>& connected) {
    base::name_this_thread("login-session");
    // GLib delivers a subscription's signals to the context that was the thread's default when
    // subscribing, so this has to come before the subscriptions.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    GDBusConnection* bus = nullptr;
    if (address) {
      // A connection of our own, so that its subscriptions live and die with this thread.
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!bus) {
      std::string text = std::string("Failed to connect to the system bus: ") + (error ? error->message : "unknown");
      if (error) g_error_free(error);
      g_main_context_pop_thread_default(context_);
      connected.set_value(base::err(text));
      return;
    }
    // Does not depend on the session, so it is subscribed before the lookup that may fail.
    const guint sleep_id =
        g_dbus_connection_signal_subscribe(bus, kLogind, kManagerInterface, "PrepareForSleep", kManagerPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
    // Lock and Unlock of this process's session only: every session on the machine announces its own.
    session_ = find_session(bus, identity_);
    // No member is named, so every signal of the session's interface arrives and on_signal picks
    // out Lock and Unlock. An id of 0 means there is no session to unsubscribe from later.
    const guint session_id =
        session_ ? g_dbus_connection_signal_subscribe(bus, kLogind, "org.freedesktop.login1.Session", nullptr,
                                                      session_.value().c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &on_signal, this, nullptr)
                 : 0;
    // Has to exist before the promise is fulfilled: the destructor takes a null loop to mean that
    // there is nothing to quit. Signals that arrive before the loop runs wait in the context.
    loop_ = g_main_loop_new(context_, FALSE);
    connected.set_value(base::ok_status());
    g_main_loop_run(loop_);
    g_dbus_connection_signal_unsubscribe(bus, sleep_id);
    if (session_id) g_dbus_connection_signal_unsubscribe(bus, session_id);
    // Closing is possible because the connection is private; the shared one from g_bus_get_sync
    // must not be closed by its users.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // Lets the connection's last callbacks run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {}
    g_main_context_pop_thread_default(context_);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer self) {
    auto* watcher = static_cast<GioSessionSignals*>(self);
    const std::string name = member;
    if (name == "PrepareForSleep") {
      gboolean starting = FALSE;
      // The type is checked first because g_variant_get needs a format that matches the value. The
      // flag is true before the machine sleeps and false once it has woken.
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
      g_variant_get(parameters, "(b)", &starting);
      watcher->on_notice_(starting ? SessionNotice::Sleep : SessionNotice::Resume);
    } else if (name == "Lock") {
      watcher->on_notice_(SessionNotice::Lock);
    } else if (name == "Unlock") {
      watcher->on_notice_(SessionNotice::Unlock);
    }
  }

  LoginSessionIdentity identity_;
  // Called on the watcher's thread, so a slow callback holds up later notices and the destructor's
  // join.
  std::function<void(SessionNotice)> on_notice_;
  base::Result<std::string> session_ = base::err("not connected");  // written before start() returns
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace

const char* session_notice_name(SessionNotice notice) {
  switch (notice) {
    case SessionNotice::Sleep:
      return "sleep";
    case SessionNotice::Resume:
      return "resume";
    case SessionNotice::Lock:
      return "lock";
    case SessionNotice::Unlock:
      return "unlock";
  }
  return "unknown";
}

LoginSessionIdentity own_login_session() {
  LoginSessionIdentity identity;
  identity.pid = getpid();
  // An empty variable counts as unset. find_session checks for an empty id again, since
  // watch_login_session_of accepts an identity from any caller.
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) identity.session_id = id;
  return identity;
}

base::Result<std::unique_ptr<LoginSessionSignals>> watch_login_session(std::function<void(SessionNotice)> on_notice) {
  return watch_login_session_of(own_login_session(), std::move(on_notice));
}

// The callback may run before this returns, as the loop starts right after start() gets its
// answer. On failure the watcher is destroyed here without having called it, since the
// subscriptions follow a successful connection.
base::Result<std::unique_ptr<LoginSessionSignals>> watch_login_session_of(
    LoginSessionIdentity identity, std::function<void(SessionNotice)> on_notice) {
  auto watcher = std::make_unique<GioSessionSignals>(std::move(identity), std::move(on_notice));
  if (auto started = watcher->start(); !started) return base::err(started.error());
  return std::unique_ptr<LoginSessionSignals>(std::move(watcher));
}

}  // namespace platform
