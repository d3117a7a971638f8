#pragma once
// The application's entry function: from the parsed command line to the end of the process.
#include "app/cli.h"

#include <string>
#include <vector>

namespace velmar {

// Runs the application; returns the process's exit code. `argv` is the process's whole argument list,
// program path first: a later launch hands it to the running instance.
int run(const CliArgs& args, const std::vector<std::string>& argv);

}  // namespace velmar
