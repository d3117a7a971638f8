#pragma once
// The application's entry function: from the parsed command line to the end of the process.
#include "app/cli.h"

namespace velmar {

// Runs the application; returns the process's exit code.
int run(const CliArgs& args);

}  // namespace velmar
