// The session monitor against a private bus daemon that stands in for the system bus, with a stand-in for
// logind that owns its name and announces sleep, resume, lock and unlock.
#include "shortcuts/session_monitor.h"
#include "shortcut_fixture.h"

#include <gio/gio.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

// Programs have to declare this POSIX variable themselves. posix_spawnp below needs it to give the
// daemon the same environment as the test.
extern char** environ;

namespace velmar::shortcut::testing {
namespace {

// A dbus-daemon with the session configuration, its address as DBUS_SYSTEM_BUS_ADDRESS while it lives.
class PrivateBus {
 public:
  // The daemon's first output line is its address, and reading it doubles as waiting for its
  // start. On failure the object still exists but has an empty address, and SetUp skips the test.
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Makes the pipe the child's standard output, where the daemon prints its address because of
    // --print-address=1.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, the daemon holds the last write end, so its early exit ends
    // the read below with an end of file and not with a hang.
    close(out[1]);
    char line[512] = {};
    FILE* read_end = fdopen(out[0], "r");
    if (pid_ && read_end && std::fgets(line, sizeof line, read_end)) {
      address_ = line;
      while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    if (read_end) std::fclose(read_end);
    // Must happen before the monitor connects, since GIO takes the system bus address from this
    // variable.
    if (!address_.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (pid_) {
      // SIGTERM asks the daemon to end, and waitpid then collects it so that no zombie is left.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  // Stays or becomes 0 when nothing was spawned; the destructor must not pass that to kill, where
  // it would mean the caller's own process group.
  pid_t pid_ = 0;
  std::string address_;
};

// A client of the bus; with `name`, it owns that name (as logind owns org.freedesktop.login1).
class BusClient {
 public:
  BusClient(const std::string& address, const char* name) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Without a name the request is left out, and signals from this client carry just its unique
    // name as sender.
    if (connection_ && name) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
  }
  ~BusClient() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  explicit operator bool() const { return connection_ != nullptr; }

  void prepare_for_sleep(bool starting) {
    emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
         g_variant_new("(b)", starting));
  }
  // The path says which session speaks. The default is the one that the tests below assign to this
  // process.
  void session(const char* member, const char* path = "/org/freedesktop/login1/session/_31") {
    emit(path, "org.freedesktop.login1.Session", member, nullptr);
  }
  // Lent to SessionDirectory, which answers calls on the connection that owns logind's name. The
  // client keeps ownership and must outlive the directory.
  GDBusConnection* connection() const { return connection_; }

 private:
  // Broadcast, since the destination is null. The flush makes sure the signal has been written
  // before the next one is sent, possibly by another client.
  void emit(const char* path, const char* interface, const char* member, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, member, parameters, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  GDBusConnection* connection_ = nullptr;
};

// logind's Manager on a bus client, answering from its own thread which session a process or a session id
// belongs to. An unknown one gets logind's error.
class SessionDirectory {
 public:
  // Registers the object on a context of its own and starts a thread to serve it. The separate
  // thread is needed because the test's thread may itself be blocked in the lookup: if it also had
  // to give the answer, neither side could go on.
  SessionDirectory(GDBusConnection* bus, std::map<guint32, std::string> by_pid,
                   std::map<std::string, std::string> by_id)
      : by_pid_(std::move(by_pid)), by_id_(std::move(by_id)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus delivers calls for an object to the context that is the thread's default at the moment
    // of registration. Hence the push before and the pop after, which leaves the test's thread as
    // it was.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&SessionDirectory::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    bus_ = bus;
    // Starts last, when the maps, the registration and the loop are all set. A call that comes in
    // earlier waits in the context until the loop runs.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~SessionDirectory() {
    // Taken down in order: the object goes first so that no new calls are accepted, then the loop
    // is told to quit, and the thread is joined before the loop and context it uses are released.
    // Unregistering also frees the object path for the next directory on the same connection.
    g_dbus_connection_unregister_object(bus_, registration_);
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

 private:
  // GDBus checks incoming calls against this description, so on_call sees just these two methods,
  // one with an unsigned number and one with a string.
  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.login1.Manager'>"
      "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
      "</interface></node>";

  // Runs on the loop's thread. It reads the maps without a lock, which holds because nothing
  // changes them after construction.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* directory = static_cast<SessionDirectory*>(self);
    std::optional<std::string> path;
    if (std::string(method) == "GetSessionByPID") {
      guint32 pid = 0;
      g_variant_get(parameters, "(u)", &pid);
      // A process that is not in the map leaves path empty and so gets the error below, the way a
      // process outside a login session would.
      if (auto it = directory->by_pid_.find(pid); it != directory->by_pid_.end()) path = it->second;
    } else {
      // Reached for GetSession, the sole other method described. The "&s" format borrows the
      // string from parameters, so it is not freed here.
      const gchar* id = nullptr;
      g_variant_get(parameters, "(&s)", &id);
      if (auto it = directory->by_id_.find(id); it != directory->by_id_.end()) path = it->second;
    }
    // Each call is answered exactly once, with the object path or with the error. An unanswered
    // one would keep the caller waiting until its timeout.
    if (path)
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path->c_str()));
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSession", "no session");
  }

  std::map<guint32, std::string> by_pid_;
  std::map<std::string, std::string> by_id_;
  // Borrowed from the BusClient and not released here.
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// Collects notices from whichever thread delivers them and lets the test wait for a number of
// them.
class Notices {
 public:
  void add(platform::SessionNotice notice) {
    std::lock_guard lock(lock_);
    seen_.push_back(platform::session_notice_name(notice));
    changed_.notify_all();
  }
  // Gives up after ten seconds and returns what is there, so that a lost notice ends in a readable
  // mismatch. A count of 0 is met at once and just reads the list.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

class SessionMonitorTest : public ShortcutTest {
 protected:
  void SetUp() override {
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";
    ASSERT_TRUE(logind);
  }
  // The order of these two members matters: the client needs the address when it is built and has
  // to be closed before the daemon goes away.
  PrivateBus bus;
  BusClient logind{bus.address(), "org.freedesktop.login1"};
};

// Only the owner of logind's name is heard; the notices arrive in the order they were sent.
TEST_F(SessionMonitorTest, NoticesOfTheLogindName) {
  // Has to be in place before the watch begins, so that the lookup by process id finds this
  // process in session _31. Without it, lock and unlock would not be followed and the four notices
  // below would never come together.
  SessionDirectory directory(logind.connection(),
                             {{static_cast<guint32>(getpid()), "/org/freedesktop/login1/session/_31"}}, {});
  Notices notices;
  auto watched = platform::watch_login_session([&](platform::SessionNotice n) { notices.add(n); });
  ASSERT_TRUE(watched) << watched.error();
  BusClient impostor(bus.address(), nullptr);
  // A foreign resume sent ahead of the real signals. If it got through, it would be the first
  // entry in the list.
  impostor.prepare_for_sleep(false);
  logind.session("Lock");
  logind.session("Unlock");
  logind.prepare_for_sleep(true);
  logind.prepare_for_sleep(false);
  EXPECT_EQ(notices.wait_for(4), (std::vector<std::string>{"lock", "unlock", "sleep", "resume"}));
}

TEST_F(SessionMonitorTest, ResumeRecoversAndRefreshesTheShortcutsLockDoesNothing) {
  use(KeyboardImplementation::Shellkit);
  shortcuts->mark_initialized();
  std::mutex lock;
  std::condition_variable changed;
  int recoveries = 0;
  // Declared before the monitor and so destroyed after it, because the monitor's third callback
  // hands jobs to it.
  shellkit::Runtime recovery_runtime(1, 1);
  // The monitor is given how to watch, what to do to recover, and where to run a job. Here jobs go
  // to the runtime, apart from the thread that reports the notices.
  SessionMonitor monitor(
      &platform::watch_login_session,
      [&] {
        // Done before the count is raised, so the checks on the log and the registrations cannot
        // run too early.
        shortcuts->refresh_shortcuts();
        std::lock_guard held(lock);
        ++recoveries;
        changed.notify_all();
      },
      [&](std::function<void()> job) { recovery_runtime.spawn_waiting(std::move(job)); });
  test_support::LogCapture monitor_log("velmar_lib::shortcut::session_monitor");
  test_support::LogCapture shortcut_log("velmar_lib::shortcut");
  monitor.start_session_monitor();
  ASSERT_TRUE(monitor.running());
  monitor.start_session_monitor();  // a second start while it runs changes nothing

  logind.session("Lock");
  logind.prepare_for_sleep(true);
  logind.prepare_for_sleep(false);
  std::unique_lock held(lock);
  ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return recoveries == 1; }));
  held.unlock();
  EXPECT_NE(monitor_log.text().find("info Session or power event (resume) — recovering dictation after unlock/resume"),
            std::string::npos);
  // Both signals went out before the resume that has just been handled, so a line about them would
  // already be here.
  EXPECT_EQ(monitor_log.text().find("(lock)"), std::string::npos);
  EXPECT_EQ(monitor_log.text().find("(sleep)"), std::string::npos);
  EXPECT_NE(shortcut_log.text().find("info Refreshing keyboard shortcuts (Shellkit)"), std::string::npos);
  EXPECT_EQ(shell->snapshot(), (std::map<std::string, std::string>{{"transcribe", "ctrl+space"}}));
}

// Every session on the machine announces its own lock and unlock; only this process's session is followed,
// found by its process id, else by its XDG_SESSION_ID. Without either, only sleep and resume are.
TEST_F(SessionMonitorTest, OnlyThisProcesssSessionIsFollowed) {
  constexpr const char* kOurs = "/org/freedesktop/login1/session/_31";
  constexpr const char* kOther = "/org/freedesktop/login1/session/_32";
  const auto pid = static_cast<guint32>(getpid());
  // The entries for pid + 1 show that another process's session is not taken for ours. In the
  // second row the process id is therefore unknown, and the id "c7" leads to kOurs. In the third
  // row there is no id to fall back on, so lock and unlock are not followed and just "resume"
  // remains.
  struct Row {
    const char* how;
    std::map<guint32, std::string> by_pid;
    std::optional<std::string> session_id;
    std::vector<std::string> expected;
  } rows[] = {
      {"by process id", {{pid, kOurs}, {pid + 1, kOther}}, std::nullopt, {"lock", "unlock", "resume"}},
      {"by session id", {{pid + 1, kOther}}, "c7", {"lock", "unlock", "resume"}},
      {"no session", {{pid + 1, kOther}}, std::nullopt, {"resume"}},
  };
  for (const auto& row : rows) {
    // A new directory per row under the same object path, which works because the previous one has
    // unregistered itself at the end of its turn.
    SessionDirectory directory(logind.connection(), row.by_pid, {{"c7", kOurs}, {"c8", kOther}});
    Notices notices;
    // Process id and session id are passed in here, so the rows do not depend on the
    // XDG_SESSION_ID of the machine that runs the test.
    auto watched = platform::watch_login_session_of({static_cast<pid_t>(pid), row.session_id},
                                                    [&](platform::SessionNotice n) { notices.add(n); });
    ASSERT_TRUE(watched) << watched.error();
    auto session = watched.value()->watched_session();
    // More than one expected notice means that a session was found: three notices go with kOurs,
    // one with an empty path.
    EXPECT_EQ(session ? session.value() : std::string(), row.expected.size() > 1 ? kOurs : "") << row.how;
    // The other session speaks before, between and after our own signals. The resume comes last as
    // an end mark: as order is kept, whatever was to be reported before it has been by then.
    logind.session("Unlock", kOther);
    logind.session("Lock", kOther);
    logind.session("Lock", kOurs);
    logind.session("Unlock", kOurs);
    logind.session("Unlock", kOther);
    logind.prepare_for_sleep(false);
    // Stops waiting once enough notices are there, so a foreign one would push in early and break
    // the comparison. In the row without a session, the first unlock would stand where "resume" is
    // expected.
    EXPECT_EQ(notices.wait_for(row.expected.size()), row.expected) << row.how;
    std::this_thread::sleep_for(100ms);  // nothing further arrives
    EXPECT_EQ(notices.wait_for(0), row.expected) << row.how;
  }
}

// Another session's unlock starts no recovery; this session's does.
TEST_F(SessionMonitorTest, AnotherSessionsUnlockRecoversNothing) {
  SessionDirectory directory(logind.connection(),
                             {{static_cast<guint32>(getpid()), "/org/freedesktop/login1/session/_31"}}, {});
  std::mutex lock;
  std::condition_variable changed;
  int recoveries = 0;
  shellkit::Runtime recovery_runtime(1, 1);
  SessionMonitor monitor(
      &platform::watch_login_session,
      [&] {
        std::lock_guard held(lock);
        ++recoveries;
        changed.notify_all();
      },
      [&](std::function<void()> job) { recovery_runtime.spawn_waiting(std::move(job)); });
  test_support::LogCapture log("velmar_lib::shortcut::session_monitor");
  monitor.start_session_monitor();
  ASSERT_TRUE(monitor.running());
  // The session has been looked up and logged by the time start_session_monitor returns, so no
  // waiting is needed.
  EXPECT_NE(log.text().find("Following the login session /org/freedesktop/login1/session/_31"), std::string::npos);
  // The other session goes first, so by the time our own unlock is handled this one has been
  // passed over or has already caused a recovery.
  logind.session("Unlock", "/org/freedesktop/login1/session/_32");
  logind.session("Unlock");
  std::unique_lock held(lock);
  // At least one, not exactly one: if two recoveries came quickly, an exact test could miss the
  // moment and wait in vain.
  ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return recoveries >= 1; }));
  // Leaves a second recovery 200 ms to turn up. The result is ignored because the next line
  // decides, still under the lock.
  changed.wait_for(held, 200ms, [&] { return recoveries > 1; });
  EXPECT_EQ(recoveries, 1);
}

TEST(SessionMonitorWithoutBus, FailsCleanlyAndSaysSo) {
  // Points the system bus at a socket that does not exist, so connecting fails without a daemon
  // being needed.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmar-no-bus", 1);
  test_support::LogCapture log("velmar_lib::shortcut::session_monitor");
  // Jobs would run at once on the calling thread, so no runtime is needed for a monitor that never
  // starts.
  SessionMonitor monitor(
      &platform::watch_login_session, [] {}, [](std::function<void()> job) { job(); });
  monitor.start_session_monitor();
  // start_session_monitor has made its attempt by now, so the variable can go before the checks
  // and later tests do not see it.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_FALSE(monitor.running());
  EXPECT_NE(log.text().find("error Session monitor exited: Failed to connect to the system bus: "), std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace velmar::shortcut::testing
