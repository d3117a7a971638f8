#pragma once
// The one way this program starts another: by argument vector (never through a shell), with pipes for its
// output, and whatever way a caller leaves (time limit, cancel, error, destructor) the child has been killed
// and reaped: no zombie, no orphan that keeps writing. Every child runs in a process group of its own, which
// is what is signalled, so whatever it started ends with it. A child gets its three standard streams and no
// other descriptor of this program, every signal at its default action with none blocked (whatever this
// program ignores or the starting thread blocks), and the user's environment (base/user_environment.h), not
// the variables this program set for itself.
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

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
  // Starts `program` with `args` (argv[0] is the program's path) as the leader of a new process group.
  // Standard input is the null device.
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
  // The raw wait status once the child has ended (it is then reaped), nothing while it runs.
  base::Result<std::optional<int>> poll_status();
  void terminate();      // asks its group to end (SIGTERM)
  void kill_and_reap();  // kills its group (SIGKILL) and reaps it, unless it has been reaped already
  void kill_group();     // kills what is left of its group, also after it has been reaped
  bool group_alive() const;

 private:
  ChildProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), group_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  pid_t pid_ = -1;    // until it is reaped
  pid_t group_ = -1;  // its process group's id: its own process id
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool asked_to_end_ = false;
};

struct RunLimits {
  std::chrono::milliseconds time_limit{30000};
  // At the time limit the child's group gets SIGKILL at once, or with a grace period SIGTERM first and
  // SIGKILL when any of it is still there this much later (also when the child itself has ended).
  std::chrono::milliseconds kill_grace{0};
  std::size_t max_output_bytes = 1 << 20;  // per stream; the rest is read and dropped
  std::stop_token stop;                    // a request kills the child at once
};

enum class RunEnd { exited, timed_out, stopped };

struct CapturedRun {
  RunEnd end = RunEnd::exited;
  std::optional<int> exit_code;  // absent when a signal ended it
  std::string out;               // empty when an output sink took it
  std::string err;
};

// Standard output handed over piece by piece as it arrives, instead of collected. An error from the sink
// ends the run (the child is killed and reaped) and is returned as it stands.
using OutputSink = std::function<base::Status(const char* data, std::size_t size)>;

// The step at which a run failed, as the kind of its error.
enum RunFailure : std::uint16_t { kRunStartFailed = 1, kRunReadFailed, kRunWaitFailed };

// The longest single argument the system passes to a program, in bytes; a longer one fails the start with
// "Argument list too long".
std::size_t longest_argument();

// Runs to the end (or the limit, or the stop) with both outputs captured, serving both pipes from one loop
// so neither can fill up and stall the program. When the child has exited, streams still held open by a
// program it left behind are read a moment longer, not waited for. Fails with the system's text (kind
// `RunFailure`) when the program cannot be started, read or waited for, or with the sink's error; the child
// is then killed and reaped too.
base::Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const RunLimits& limits, const OutputSink& on_output = {});

// Starts a program the caller does not wait for (a settings window, say), in a process group of its own. It
// is started through a short-lived intermediate process that is reaped here, so the program is adopted by the
// system and leaves no zombie and no waiting thread behind. Fails with the system's text when it cannot be
// started.
base::Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Replaces the running program with `program` (a restart, or the launcher becoming the full program), with
// the user's environment. Returns only on failure, with the system's text.
base::Status replace_running_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace platform
