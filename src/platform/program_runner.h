#pragma once
// Runs a program of the user's with an argument vector (never through a shell), collects what it writes
// with a bound on each stream, and ends it when it overruns its time.
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProgramLimits {
  std::chrono::milliseconds timeout{30000};
  // After the time is up the program gets SIGTERM, then SIGKILL when it is still there this much later.
  std::chrono::milliseconds kill_grace{2000};
  std::size_t max_output_bytes = 64 * 1024;  // per stream; the rest is read and dropped
};

struct ProgramOutcome {
  std::optional<int> exit_code;  // absent when a signal ended it
  std::string standard_output;
  std::string standard_error;
  bool timed_out = false;
};

// Starts `program` with `args` (argv[1..]) and waits for it. Fails with the system's error text when it
// cannot be started or waited for.
base::Result<ProgramOutcome> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const ProgramLimits& limits = {});

}  // namespace platform
