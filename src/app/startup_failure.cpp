/*
 * Builds the messages and exit codes with which start-up ends, and runs the manager steps that can
 * cause such an end. The builders are pure, so printing and exiting stay with the caller.
 */
#include "app/startup_failure.h"

namespace velmar {

StartupFailure shell_build_failure(const std::string& error) {
  return {"error while building shellkit application: " + error, kContextFailureExitCode};
}

// An empty DISPLAY counts as missing, just like an unset one.
std::optional<StartupFailure> x11_session_missing(const std::optional<std::string>& display) {
  if (display && !display->empty()) return std::nullopt;
  return StartupFailure{"Velmar needs an X11 session: DISPLAY is not set", kStartupFailureExitCode};
}

// Rewords the message but keeps the build failure's own exit code, which is 101 when it came from
// shell_build_failure.
StartupFailure x11_session_failure(const std::string& display, const StartupFailure& build_failure) {
  return {"Velmar needs an X11 session: cannot open the display \"" + display + "\" (" + build_failure.message + ")",
          build_failure.exit_code};
}

StartupFailure setup_failure(const std::string& error) {
  return {"Failed to setup app: " + error, kStartupFailureExitCode};
}

StartupFailure store_failure(const std::string& error) {
  return {"Failed to initialize store: " + error, kStartupFailureExitCode};
}

std::optional<StartupFailure> run_manager_steps(const std::vector<ManagerStep>& steps) {
  for (const auto& step : steps) {
    auto created = step.create();
    // Steps after a failed one are not called; what earlier steps created is left as it is.
    if (created) continue;
    std::string message =
        step.failure_message.empty() ? created.error() : step.failure_message + ": " + created.error();
    return StartupFailure{message, kStartupFailureExitCode};
  }
  return std::nullopt;
}

}  // namespace velmar
