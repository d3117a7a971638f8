#include "app/startup_failure.h"

namespace velmar {

StartupFailure shell_build_failure(const std::string& error) {
  return {"error while building shellkit application: " + error, kContextFailureExitCode};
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
    if (created) continue;
    std::string message =
        step.failure_message.empty() ? created.error() : step.failure_message + ": " + created.error();
    return StartupFailure{message, kStartupFailureExitCode};
  }
  return std::nullopt;
}

}  // namespace velmar
