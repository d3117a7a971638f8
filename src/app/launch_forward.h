#pragma once
// A launch that finds the program running hands its command line to that instance and ends; this is
// what it prints and the code it ends with. Shared by the launcher and the full program.
#include "base/result.h"
#include "shellkit/instance_client.h"

#include <optional>
#include <string>
#include <vector>

namespace velmar {

inline constexpr int kNotConfirmedExitCode = 1;

// Where this user's running instance listens, with the default time bound.
base::Result<shellkit::InstanceOptions> instance_options();

// One line on standard output naming the instance's pid; answers the exit code, 0.
int report_handover(const shellkit::Handover& handover);
// One line on standard error; answers kNotConfirmedExitCode.
int report_not_confirmed(const std::string& error);

// Asks the running instance to take `argv` (program path first) and the working folder. The exit code
// when an instance answered or should have; nothing when none runs or its socket cannot be used, and the
// caller goes on to start the program.
std::optional<int> forward_to_running_instance(const std::vector<std::string>& argv);

}  // namespace velmar
