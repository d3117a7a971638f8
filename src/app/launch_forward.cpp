/*
 * Tries to pass a launch to an instance that is already running and turns the result into an exit
 * code or nothing. forward_to_running_instance gets the socket path from instance_options, sends
 * the arguments and working folder, and leaves the printing to the two report functions.
 */
#include "app/launch_forward.h"

#include "base/data_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velmar {

base::Result<shellkit::InstanceOptions> instance_options() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  auto path = shellkit::instance_socket_path(
      kAppIdentifier, runtime_dir ? std::optional<std::string>(runtime_dir) : std::nullopt, ::geteuid());
  if (!path) return base::err(path.error());
  shellkit::InstanceOptions options;
  options.socket_path = path.value();
  return options;
}

int report_handover(const shellkit::Handover& handover) {
  std::printf("Velmar: handed over to the running instance (pid %ld)\n", static_cast<long>(handover.instance_pid));
  std::fflush(stdout);
  return 0;
}

int report_not_confirmed(const std::string& error) {
  std::fprintf(stderr, "Velmar: %s\n", error.c_str());
  return kNotConfirmedExitCode;
}

std::optional<int> forward_to_running_instance(const std::vector<std::string>& argv) {
  auto options = instance_options();
  if (!options) return std::nullopt;
  std::error_code ec;
  // This overload reports failure through ec and does not throw; an unreadable folder is sent as
  // an empty string.
  auto cwd = std::filesystem::current_path(ec);
  auto forwarded = shellkit::forward_launch(options.value(), {argv, ec ? std::string() : cwd.string()});
  if (!forwarded) {
    // Only an unconfirmed launch yields an exit code among the failures; the others let the caller
    // start the program.
    if (forwarded.failure().kind == shellkit::kLaunchNotConfirmed) return report_not_confirmed(forwarded.error());
    return std::nullopt;
  }
  if (!forwarded.value()) return std::nullopt;
  return report_handover(*forwarded.value());
}

}  // namespace velmar
