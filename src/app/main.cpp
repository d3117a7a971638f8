// The full program; users start the launcher "velmar" beside it, which hands launches for a running
// instance over itself and execs this program for every other start.
#include "app/app.h"
#include "app/cli.h"

#include <cstdio>

int main(int argc, char** argv) {
  std::vector<std::string> all(argv, argv + argc);
  std::vector<std::string> arguments(all.begin() + (argc > 0 ? 1 : 0), all.end());
  auto outcome = velmar::parse_cli(arguments);
  if (!outcome.args) {
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.exit_code;
  }
  return velmar::run(*outcome.args, all);
}
