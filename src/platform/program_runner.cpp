/*
 * Spawns a program with its two output streams on pipes and turns the run into an exit code, two
 * bounded strings and a timeout flag. A single loop on the calling thread checks for the program's
 * end without blocking, sends the signals once time is up, and reads whichever pipe has data.
 * Short of an error, the loop ends only once the program has been reaped and its pipes have either
 * closed or been given a brief extra moment.
 */
#include "platform/program_runner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_all(); }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // The -1 marks the end as closed, so the destructor cannot close a number that the system has
    // since given to another file.
    fd[i] = -1;
  }
  void close_all() {
    close_end(0);
    close_end(1);
  }
};

std::string system_error(int code) { return std::strerror(code); }

// Reads what is there; false at end of stream.
bool drain(int fd, std::string& into, std::size_t limit) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  // Bytes over the limit are still taken off the pipe, since a full pipe would block the program.
  // With a limit of 65536, 65000 bytes held and 4096 read, room is 536 and the other 3560 bytes
  // are dropped.
  std::size_t room = into.size() < limit ? limit - into.size() : 0;
  into.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
  return true;
}

}  // namespace

base::Result<ProgramOutcome> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const ProgramLimits& limits) {
  Pipe out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) return base::err(system_error(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

  std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> owned(args);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return base::err(system_error(spawned));
  // A pipe reports end of stream only when its last writer has closed, so the copies held here
  // must go before reading starts.
  out.close_end(1);
  err.close_end(1);

  ProgramOutcome outcome;
  const auto deadline = Clock::now() + limits.timeout;
  std::optional<Clock::time_point> kill_at;
  std::optional<Clock::time_point> reaped_at;
  bool out_open = true, err_open = true;
  int status = 0;
  for (;;) {
    auto now = Clock::now();
    if (!reaped_at) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) reaped_at = now;
      if (r < 0 && errno != EINTR) return base::err(system_error(errno));
    }
    // A child of the program may hold the streams open: they are read a moment longer, not waited for.
    if (reaped_at && (!(out_open || err_open) || now - *reaped_at > std::chrono::milliseconds(200))) break;
    if (!reaped_at && !outcome.timed_out && now >= deadline) {
      outcome.timed_out = true;
      ::kill(pid, SIGTERM);
      kill_at = now + limits.kill_grace;
    }
    if (!reaped_at && kill_at && now >= *kill_at) {
      ::kill(pid, SIGKILL);
      // Cleared so that SIGKILL is sent once; the loop then goes on until waitpid has collected
      // the program.
      kill_at.reset();
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out.fd[0], POLLIN, 0};
    if (err_open) fds[count++] = {err.fd[0], POLLIN, 0};
    // The 20 ms bound is how late an exit or the deadline may be noticed while the pipes are
    // silent. With both pipes closed there is nothing to poll, and a 5 ms sleep paces the loop
    // instead.
    int ready = count ? ::poll(fds, count, 20) : (::usleep(5000), 0);
    if (ready < 0 && errno != EINTR) return base::err(system_error(errno));
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool is_out = fds[i].fd == out.fd[0];
      if (!drain(fds[i].fd, is_out ? outcome.standard_output : outcome.standard_error, limits.max_output_bytes))
        (is_out ? out_open : err_open) = false;
    }
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace platform
