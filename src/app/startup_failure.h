#pragma once
// What ends the process while it starts: the message for the standard error stream and the exit code.
#include "base/result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

struct StartupFailure {
  std::string message;
  int exit_code;
  bool operator==(const StartupFailure&) const = default;
};

inline constexpr int kContextFailureExitCode = 101;
inline constexpr int kStartupFailureExitCode = 1;

StartupFailure shell_build_failure(const std::string& error);

// The program runs only in an X11 session: without a display (the DISPLAY variable's value) it ends at
// once. Forwarding a launch to a running instance comes before and needs none.
std::optional<StartupFailure> x11_session_missing(const std::optional<std::string>& display);
// The shell fails to build only when it cannot open `display`: `build_failure`, told as what it means.
StartupFailure x11_session_failure(const std::string& display, const StartupFailure& build_failure);
StartupFailure setup_failure(const std::string& error);
// The settings store cannot be opened (its folder cannot be determined): the program cannot run without it.
StartupFailure store_failure(const std::string& error);

// One long-lived manager of the start-up, created in table order. A step that cannot fail has an empty
// `failure_message`; otherwise its error ends the start with "<failure_message>: <error>".
struct ManagerStep {
  std::string failure_message;
  std::function<base::Status()> create;
};

// Runs the steps in order up to the first failure.
std::optional<StartupFailure> run_manager_steps(const std::vector<ManagerStep>& steps);

}  // namespace velmar
