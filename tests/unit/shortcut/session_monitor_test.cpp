// The session monitor against a private bus daemon that stands in for the system bus, with a stand-in for
// logind that owns its name and announces sleep, resume, lock and unlock.
#include "commands/shortcut/session_monitor.h"
#include "shortcut_fixture.h"

#include <gio/gio.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp so that the
// daemon inherits this process's environment.
extern char** environ;

namespace velmar::shortcut::testing {
namespace {

// A dbus-daemon with the session configuration, its address as DBUS_SYSTEM_BUS_ADDRESS while it lives.
class PrivateBus {
 public:
  // Starts the daemon and blocks until it has printed its address on a pipe. If the pipe, the
  // spawn or the read fails, address_ stays empty, which the fixture takes as the sign to skip.
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the write end becomes descriptor 1, the one that --print-address=1 names.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end: otherwise a daemon that exits without printing would
    // leave fgets waiting for an end of file that cannot come.
    close(out[1]);
    char line[512] = {};
    FILE* read_end = fdopen(out[0], "r");
    if (pid_ && read_end && std::fgets(line, sizeof line, read_end)) {
      // fgets keeps the line break, which is no part of the address and is stripped next.
      address_ = line;
      while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    if (read_end) std::fclose(read_end);
    // GIO reads this variable when it looks up the system bus, so it has to be set before the code
    // under test connects.
    if (!address_.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The daemon is ended and then reaped, so that no zombie process outlives the test.
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  // Zero means that no daemon runs. The destructor must test for it, since kill with process id 0
  // signals the whole process group of the caller.
  pid_t pid_ = 0;
  std::string address_;
};

// A client of the bus; with `name`, it owns that name (as logind owns org.freedesktop.login1).
class BusClient {
 public:
  BusClient(const std::string& address, const char* name) {
    // Opens a private connection instead of GIO's shared one, so two clients in this process are
    // two different senders on the bus. The message bus flag makes GIO say Hello, which gives the
    // connection its unique name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // With a null name the client keeps just its unique name, which is how the impostor below is
    // made.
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
  void session(const char* member) {
    emit("/org/freedesktop/login1/session/_31", "org.freedesktop.login1.Session", member, nullptr);
  }

 private:
  // A null destination broadcasts the signal. The flush writes it out before the call returns, so
  // signals leave in the order of the calls, even across two clients.
  void emit(const char* path, const char* interface, const char* member, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, member, parameters, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  GDBusConnection* connection_ = nullptr;
};

class Notices {
 public:
  void add(platform::SessionNotice notice) {
    std::lock_guard lock(lock_);
    seen_.push_back(platform::session_notice_name(notice));
    changed_.notify_all();
  }
  // Returns what has been seen after ten seconds at the latest, so a missing notice shows up as a
  // failed comparison and not as a hang.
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
  // Must stay ahead of logind, whose initializer reads the address. Destruction runs the other way
  // round, so the client closes before its daemon is ended.
  PrivateBus bus;
  BusClient logind{bus.address(), "org.freedesktop.login1"};
};

// Only the owner of logind's name is heard; the notices arrive in the order they were sent.
TEST_F(SessionMonitorTest, NoticesOfTheLogindName) {
  // Declared before the watcher, so it is still there for a callback that arrives while the
  // watcher is being destroyed.
  Notices notices;
  auto watched = platform::watch_login_session([&](platform::SessionNotice n) { notices.add(n); });
  ASSERT_TRUE(watched) << watched.error();
  BusClient impostor(bus.address(), nullptr);
  // Sent first on purpose: if the impostor were heard, the list would start with "resume" and the
  // comparison would fail.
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
  SessionMonitor monitor(&platform::watch_login_session, [&] {
    // Refreshing comes before counting, so once the test sees the count, the log line and the
    // registrations are already in place.
    shortcuts->refresh_shortcuts();
    std::lock_guard held(lock);
    ++recoveries;
    changed.notify_all();
  });
  test_support::LogCapture monitor_log("velmar_lib::shortcut::session_monitor");
  test_support::LogCapture shortcut_log("velmar_lib::shortcut");
  monitor.start_session_monitor();
  ASSERT_TRUE(monitor.running());
  monitor.start_session_monitor();  // a second start while it runs changes nothing

  logind.session("Lock");
  logind.prepare_for_sleep(true);
  logind.prepare_for_sleep(false);
  std::unique_lock held(lock);
  // The lock is held from before the check and given up while waiting, so a recovery that finished
  // earlier is noticed as well.
  ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return recoveries == 1; }));
  held.unlock();
  EXPECT_NE(monitor_log.text().find("info Session or power event (resume) — recovering dictation after unlock/resume"),
            std::string::npos);
  // Lock and sleep were sent ahead of resume and notices keep their order, so by now both have
  // been handled and their absence from the log means something.
  EXPECT_EQ(monitor_log.text().find("(lock)"), std::string::npos);
  EXPECT_EQ(monitor_log.text().find("(sleep)"), std::string::npos);
  EXPECT_NE(shortcut_log.text().find("info Refreshing keyboard shortcuts (Shellkit)"), std::string::npos);
  EXPECT_EQ(shell->snapshot(), (std::map<std::string, std::string>{{"transcribe", "ctrl+space"}}));
}

TEST(SessionMonitorWithoutBus, FailsCleanlyAndSaysSo) {
  // No socket exists at this path, so the connection attempt fails at once.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmar-no-bus", 1);
  test_support::LogCapture log("velmar_lib::shortcut::session_monitor");
  SessionMonitor monitor(&platform::watch_login_session, [] {});
  monitor.start_session_monitor();
  // Unset before the checks, so the address does not leak into later tests whatever they find.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_FALSE(monitor.running());
  EXPECT_NE(log.text().find("error Session monitor exited: Failed to connect to the system bus: "), std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace velmar::shortcut::testing
