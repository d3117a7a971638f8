// The full program; users start the launcher "velmar" beside it, which hands launches for a running
// instance over itself and execs this program for every other start.
#include "app/app.h"
#include "app/cli.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> all(argv, argv + argc);
  int exit_code = 0;
  auto args = velmar::parse_process_cli(all, &exit_code);
  if (!args) return exit_code;
  return velmar::run(*args, all);
}
