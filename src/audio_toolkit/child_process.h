#pragma once
// Runs an external program by argument vector (never through a shell) with pipes for its output, and makes
// sure that whatever way a caller leaves, the child has been killed and reaped: no zombie, no orphan that
// keeps writing.
#include "base/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmar::audio_toolkit {

// Where a program is looked for: the given folders in order. The default search is the running program's own
// folder, then each folder of PATH; empty and relative PATH entries are skipped, so a program is never
// started from wherever the current directory happens to be.
std::vector<std::filesystem::path> default_program_search();
std::vector<std::filesystem::path> program_search_from(const std::filesystem::path& own_folder,
                                                       const std::optional<std::string>& path_variable);
// The first executable regular file `name` in `folders`.
std::optional<std::filesystem::path> find_program(const std::string& name,
                                                  const std::vector<std::filesystem::path>& folders);

enum class ChildOutput { discard, pipe };

class ChildProcess {
 public:
  // Starts `program` with `args` (argv[0] is the program's path). Standard input is the null device.
  static base::Result<ChildProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          ChildOutput out, ChildOutput err);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child that has not been waited for

  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  void close_pipes();

  // The exit code (128 + signal number for a child ended by a signal), or "timed out" after the deadline,
  // in which case the child has been killed and reaped.
  base::Result<int> wait(std::optional<std::chrono::steady_clock::time_point> deadline);
  void kill_and_reap();

 private:
  ChildProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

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

struct CapturedRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs to the end with both outputs captured (each kept up to `max_bytes`). Fails with "timed out" when the
// child outlives `limit`, "stopped" when `stop` is requested first (either way it is killed and reaped), or
// with the system's text.
base::Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit, std::size_t max_bytes = 1 << 20,
                                       std::stop_token stop = {});

}  // namespace velmar::audio_toolkit
