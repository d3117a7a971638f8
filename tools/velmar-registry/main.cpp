// Prints the command and type registry as the page bindings generator reads it. web/bindings-registry.json
// is this program's output; a test keeps the two equal.
#include "app/bridge/command_registry.h"
#include "base/log_line.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{
      "Prints the command and type registry the pages' typed bindings are generated from "
      "(web/bindings-registry.json)"};
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::warn);
  std::cout << velmar::bridge::registry_json().dump(2) << "\n";
  return 0;
}
