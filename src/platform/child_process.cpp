#include "platform/child_process.h"

#include "base/user_environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

std::string system_text(int code) { return std::strerror(code); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The null-terminated array exec takes (arguments or environment entries).
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Closes every descriptor from 3 up but `keep`. Between fork and exec: a system call and nothing else.
void close_from_3_but(int keep) {
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(std::max(keep, 2)) + 1, ~0U, 0);
}

// Gives the calling process every signal's default action and an empty signal mask, as a program expects to
// start with: what this program ignores (a broken pipe, say) or a thread of it blocks would otherwise pass on
// through exec. Between fork and exec: system calls and nothing else.
void default_signals() {
  struct sigaction initial {};
  initial.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &initial, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A descriptor that becomes readable once `stop` is requested, so that a poll() loop ends at once on a
// cancel instead of at its next timeout.
class StopSignal {
 public:
  explicit StopSignal(std::stop_token stop);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  int fd() const { return fd_; }  // -1 when the token can never be stopped
  bool requested() const { return stop_.stop_requested(); }

 private:
  std::stop_token stop_;
  int fd_ = -1;
  std::optional<std::stop_callback<std::function<void()>>> wake_;  // ends before the descriptor closes
};

StopSignal::StopSignal(std::stop_token stop) : stop_(std::move(stop)) {
  if (!stop_.stop_possible()) return;
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) return;  // requested() still answers; the loops then notice at their next wake-up
  int fd = fd_;
  wake_.emplace(stop_, std::function<void()>([fd] {
                  std::uint64_t one = 1;
                  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                }));
}

StopSignal::~StopSignal() {
  wake_.reset();
  close_fd(fd_);
}

}  // namespace

std::vector<std::filesystem::path> program_search_from(const std::filesystem::path& own_folder,
                                                       const std::optional<std::string>& path_variable) {
  std::vector<std::filesystem::path> folders;
  if (!own_folder.empty()) folders.push_back(own_folder);
  if (!path_variable) return folders;
  std::string_view rest = *path_variable;
  while (true) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<std::filesystem::path> default_program_search() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const char* path = std::getenv("PATH");
  return program_search_from(ec ? std::filesystem::path() : self.parent_path(),
                             path ? std::optional<std::string>(path) : std::nullopt);
}

std::optional<std::filesystem::path> find_program(const std::string& name,
                                                  const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    auto candidate = folder / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

base::Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, ChildOutput out, ChildOutput err) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  if ((out == ChildOutput::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (err == ChildOutput::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int code = errno;
    cleanup();
    return base::err(system_text(code));
  }

  // The child gets its three standard streams and nothing else this program holds open, and a process group
  // of its own, so that ending it also ends whatever it started.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out == ChildOutput::pipe)
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err == ChildOutput::pipe)
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // And every signal's default action with none blocked, whatever this program or the calling thread set.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);

  auto argv = c_strings(args);
  const auto environment = base::user_environment();
  auto envp = c_strings(environment);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    cleanup();
    return base::err(system_text(rc));
  }
  return ChildProcess(pid, out_pipe[0], err_pipe[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      group_(other.group_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      asked_to_end_(other.asked_to_end_) {
  other.pid_ = -1;
  other.group_ = -1;
  other.out_fd_ = -1;
  other.err_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  close_pipes();
  kill_and_reap();
  // Once asked to end, none of it outlives this; a child that ended by itself may leave programs running.
  if (asked_to_end_) kill_group();
}

void ChildProcess::close_pipes() {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void ChildProcess::kill_and_reap() {
  if (pid_ <= 0) return;
  kill_group();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
  pid_ = -1;
}

base::Result<std::optional<int>> ChildProcess::poll_status() {
  if (pid_ <= 0) return base::err("no child process");
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
  if (done < 0) return base::err(system_text(errno));
  if (done == 0) return std::optional<int>();
  pid_ = -1;
  return std::optional<int>(status);
}

void ChildProcess::terminate() {
  if (pid_ <= 0) return;
  ::kill(-group_, SIGTERM);
  asked_to_end_ = true;
}

void ChildProcess::kill_group() {
  if (group_ > 0) ::kill(-group_, SIGKILL);
}

bool ChildProcess::group_alive() const { return group_ > 0 && ::kill(-group_, 0) == 0; }

base::Result<int> ChildProcess::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (pid_ <= 0) return base::err("no child process");
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, deadline ? WNOHANG : 0);
    if (done == pid_) {
      pid_ = -1;
      return exit_code_of(status);
    }
    if (done < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      kill_and_reap();
      return base::err(system_text(code));
    }
    if (std::chrono::steady_clock::now() >= *deadline) {
      kill_and_reap();
      return base::err("timed out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::size_t longest_argument() {
  // The system's bound is 32 pages, the terminating zero byte included.
  const long page = ::sysconf(_SC_PAGESIZE);
  return 32 * static_cast<std::size_t>(page > 0 ? page : 4096) - 1;
}

base::Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const RunLimits& limits, const OutputSink& on_output) {
  using Clock = std::chrono::steady_clock;
  // Once the program has exited, streams something it left behind still holds are read this much longer.
  constexpr auto kLingerAfterExit = std::chrono::milliseconds(200);
  // How often a running child is checked for its end while its streams stay quiet.
  constexpr auto kExitCheck = std::chrono::milliseconds(20);
  constexpr std::size_t kReadSize = 256 * 1024;

  const auto deadline = Clock::now() + limits.time_limit;
  // After the time limit what is left of the child's group gets the rest of the grace period too, also when
  // the child itself has ended, and is killed when it is still there then.
  auto child = ChildProcess::spawn(program, args, ChildOutput::pipe, ChildOutput::pipe);
  if (!child) return base::err(child.error(), kRunStartFailed);
  ChildProcess& process = child.value();
  StopSignal stopped(limits.stop);
  CapturedRun run;
  pollfd fds[3] = {{process.stdout_fd(), POLLIN, 0}, {process.stderr_fd(), POLLIN, 0}, {stopped.fd(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  std::optional<int> status;
  std::optional<Clock::time_point> exited_at, kill_at;
  std::vector<char> buffer(kReadSize);
  while (true) {
    auto now = Clock::now();
    if (!status) {
      auto ended = process.poll_status();
      if (!ended) return base::err(ended.error(), kRunWaitFailed);
      if (ended.value()) {
        status = ended.value();
        exited_at = now;
        fds[2].fd = -1;  // nothing left to stop; a stop would only wake the loop again and again
      }
    }
    if (status) {
      if (kill_at && (now >= *kill_at || stopped.requested() || !process.group_alive())) {
        process.kill_group();
        kill_at.reset();
      }
      if (!kill_at && (open_count == 0 || now - *exited_at > kLingerAfterExit)) break;
    } else if (stopped.requested()) {
      process.kill_and_reap();
      run.end = RunEnd::stopped;
      return run;
    } else if (kill_at && now >= *kill_at) {
      process.kill_and_reap();
      return run;
    } else if (run.end == RunEnd::exited && now >= deadline) {
      run.end = RunEnd::timed_out;
      if (limits.kill_grace.count() <= 0) {
        process.kill_and_reap();
        return run;
      }
      process.terminate();
      kill_at = now + limits.kill_grace;
    }
    auto wake = status ? *exited_at + kLingerAfterExit : kill_at ? *kill_at : deadline;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kExitCheck.count()));
    if (::poll(fds, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      return base::err(system_text(errno), kRunReadFailed);  // the destructor kills and reaps
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return base::err(system_text(errno), kRunReadFailed);
      if (n == 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      const auto got = static_cast<std::size_t>(n);
      if (i == 0 && on_output) {
        if (auto taken = on_output(buffer.data(), got); !taken) return taken.failure();
        continue;
      }
      auto room = limits.max_output_bytes > sinks[i]->size() ? limits.max_output_bytes - sinks[i]->size() : 0;
      sinks[i]->append(buffer.data(), std::min(room, got));
    }
  }
  if (WIFEXITED(*status)) run.exit_code = WEXITSTATUS(*status);
  return run;
}

base::Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto argv = c_strings(args);
  const auto environment = base::user_environment();
  auto envp = c_strings(environment);
  const char* path = program.c_str();
  // The program's start failure comes back through this pipe; a start closes it (close-on-exec).
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return base::err(system_text(errno));
  pid_t middle = ::fork();
  if (middle < 0) {
    int code = errno;
    close_fd(report[0]);
    close_fd(report[1]);
    return base::err(system_text(code));
  }
  if (middle == 0) {
    // A copy of a threaded process: only async-signal-safe calls until the exec.
    ::close(report[0]);
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only the standard streams and the report pipe (closed by the exec) stay open; the program's group is
      // its own, and so are its signals.
      close_from_3_but(report[1]);
      ::setpgid(0, 0);
      default_signals();
      ::execve(path, argv.data(), envp.data());
    }
    if (pid <= 0) {
      int code = errno;
      [[maybe_unused]] auto n = ::write(report[1], &code, sizeof code);
    }
    ::_exit(pid == 0 ? 127 : 0);
  }
  close_fd(report[1]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
  int code = 0;
  ssize_t n;
  while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {}
  close_fd(report[0]);
  if (n == static_cast<ssize_t>(sizeof code)) return base::err(system_text(code));
  return base::ok_status();
}

base::Status replace_running_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto argv = c_strings(args);
  const auto environment = base::user_environment();
  auto envp = c_strings(environment);
  ::execve(program.c_str(), argv.data(), envp.data());
  return base::err(system_text(errno));
}

}  // namespace platform
