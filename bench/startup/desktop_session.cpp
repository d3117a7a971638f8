/*
 * Builds a throwaway desktop and runs programs in it. Starting a session creates a temporary
 * folder, then Xvfb, then a copy of the caller's environment pointed at both, and last a session
 * bus that is itself started with that environment. Each server reports its display number or
 * address through a pipe, and the start waits for that line before going on. The session object
 * owns the folder and both servers, so its destructor undoes whatever had been set up, also when
 * the start fails halfway. Programs spawned in it belong to the caller, who ends them with the two
 * free functions for waiting and stopping.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace bench {
namespace {

// Starts `argv` (looked up on PATH when `on_path`) with its output appended to `output`; descriptors
// without close-on-exec stay open in it.
pid_t start_process(const std::vector<std::string>& argv, char* const* env, const char* output, bool on_path) {
  // The pointers refer to the strings in `argv`, which outlive the call, and the list must end
  // with a null pointer. The cast is there because posix_spawn takes non-const pointers.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the order they are added: stderr is duplicated from stdout, so stdout has
  // to be redirected first. Opening for append lets several processes share one log without
  // overwriting each other.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = on_path ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env)
                   : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly, so the result is tested and not errno.
  return rc == 0 ? pid : -1;
}

// Starts a server that announces itself with one line on a file descriptor it is told
// ("-displayfd N", "--print-address=N"); answers its pid and that line.
std::optional<std::pair<pid_t, std::string>> start_announcing(std::vector<std::string> argv,
                                                              const std::string& fd_prefix, char* const* env) {
  // Plain pipe() sets no close-on-exec flag, which is what lets the server inherit the write end.
  // If that is descriptor 7, the placeholder becomes "7" for Xvfb and "--print-address=7" for the
  // bus.
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  // The child writes to the write end; both ends stay open in it, so the read sees EOF only when it ends.
  for (auto& a : argv)
    if (a == "@FD@") a = fd_prefix + std::to_string(fds[1]);
  pid_t pid = start_process(argv, env, "/dev/null", true);
  ::close(fds[1]);
  // Reads byte by byte up to the newline, without waiting for the server to close its end, which
  // it won't do while it runs.
  std::string line;
  char c;
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (pid < 0) return std::nullopt;
  // An empty line means the server ended or announced nothing; stopping it also collects its exit
  // status, so no zombie is left.
  if (line.empty()) {
    stop_process(pid, 1000);
    return std::nullopt;
  }
  return std::make_pair(pid, line);
}

void put(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  // Matches the name together with "=", so setting HOME leaves a variable such as HOMEPAGE alone.
  // Removing the inherited entry first means that a program can't pick up the old value.
  std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  env.push_back(name + "=" + value);
}

}  // namespace

std::optional<DesktopSession> DesktopSession::start(std::string* error) {
  DesktopSession session;
  char tmpl[] = "/tmp/velmar-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    *error = std::string("cannot create a folder: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Recorded at once, so that any later failure removes the folder through the destructor.
  session.folder_ = tmpl;
  for (const char* sub : {"home", "data", "config", "cache"}) std::filesystem::create_directory(session.folder_ / sub);
  std::filesystem::create_directory(session.folder_ / "run");
  // The XDG rules want the runtime folder open to its owner only; a plain create_directory would
  // leave its mode to the umask.
  std::filesystem::permissions(session.folder_ / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);

  auto xvfb = start_announcing(
      {"Xvfb", "-displayfd", "@FD@", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, "", environ);
  if (!xvfb) {
    *error = "cannot start Xvfb";
    return std::nullopt;
  }
  session.xvfb_pid_ = xvfb->first;
  // Xvfb picks a free display and reports just its number, so "99" becomes ":99".
  session.display_ = ":" + xvfb->second;

  for (char** e = environ; *e; ++e) session.environment_.emplace_back(*e);
  auto& env = session.environment_;
  put(env, "DISPLAY", session.display_);
  put(env, "HOME", (session.folder_ / "home").string());
  put(env, "XDG_DATA_HOME", (session.folder_ / "data").string());
  put(env, "XDG_CONFIG_HOME", (session.folder_ / "config").string());
  put(env, "XDG_CACHE_HOME", (session.folder_ / "cache").string());
  put(env, "XDG_RUNTIME_DIR", (session.folder_ / "run").string());
  put(env, "NO_AT_BRIDGE", "1");
  // A sanitizer build's leak report at exit would only slow the runs down.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept and this one goes last: "verbosity=1" becomes
  // "verbosity=1:detect_leaks=0".
  put(env, "ASAN_OPTIONS", std::string(asan ? std::string(asan) + ":" : "") + "detect_leaks=0");

  // A session bus of our own, as a desktop has one; without dbus-daemon the program runs with none.
  std::vector<char*> bus_env;
  // These pointers lead into the strings of `env`, so they serve only for this start: the next
  // put() changes the list and can leave them dangling.
  for (auto& e : env) bus_env.push_back(e.data());
  bus_env.push_back(nullptr);
  auto bus = start_announcing({"dbus-daemon", "--session", "--nofork", "@FD@"}, "--print-address=", bus_env.data());
  if (bus) {
    session.bus_pid_ = bus->first;
    put(env, "DBUS_SESSION_BUS_ADDRESS", bus->second);
  } else {
    // Replaces any inherited address, so that programs in the session don't reach the bus of the
    // user's real desktop.
    put(env, "DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
  return session;
}

// Runs on each successful start, when the local session moves into the returned optional. The
// source is destroyed right after, so its pids become -1 and its folder empty; otherwise its
// destructor would stop the servers and delete the folder the new object now owns.
DesktopSession::DesktopSession(DesktopSession&& other) noexcept
    : folder_(std::move(other.folder_)),
      display_(std::move(other.display_)),
      xvfb_pid_(std::exchange(other.xvfb_pid_, -1)),
      bus_pid_(std::exchange(other.bus_pid_, -1)),
      environment_(std::move(other.environment_)) {
  other.folder_.clear();
}

DesktopSession::~DesktopSession() {
  // The servers go before the folder, as they may still use it. Each gets up to 2 s, and the error
  // code keeps a failed removal from throwing out of a destructor.
  if (bus_pid_ > 0) stop_process(bus_pid_, 2000);
  if (xvfb_pid_ > 0) stop_process(xvfb_pid_, 2000);
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

pid_t DesktopSession::spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) const {
  std::vector<char*> env;
  for (const auto& e : environment_) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  return start_process(argv, env.data(), log.c_str(), false);
}

int wait_exit(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait without the process having ended, so only other errors give
  // up.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop_process(pid_t pid, int grace_ms) {
  ::kill(pid, SIGTERM);
  // Checks every 20 ms, so a grace of 1,000 ms allows 50 checks, and a process that ends early
  // costs at most about one interval. After the kill, the blocking wait collects the process so
  // that it doesn't stay a zombie.
  for (int waited = 0; waited < grace_ms; waited += 20) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace bench
