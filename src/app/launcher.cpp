// The program users start. A launch meant for a running instance (a shortcut daemon's
// "--toggle-transcription", say) is handed over at once, without loading the window system, the web
// engine or the speech runtime; any other launch becomes the full program, which lies beside this one. It
// replaces this process rather than running as its child, so a signal sent to the process users started
// reaches the full program itself.
#include "app/cli.h"
#include "app/launch_forward.h"
#include "platform/child_process.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kFullProgram = "velmar-main";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> all(argv, argv + argc);
  int exit_code = 0;
  auto args = velmar::parse_process_cli(all, &exit_code);
  if (!args) return exit_code;
  if (auto forwarded = velmar::forward_to_running_instance(all)) return *forwarded;

  // Beside this executable, whatever PATH says; the full program parses the same arguments again.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "Velmar: cannot find the program's folder: %s\n", ec.message().c_str());
    return 1;
  }
  const auto full_program = self.parent_path() / kFullProgram;
  auto failed = platform::replace_running_program(full_program, all);
  std::fprintf(stderr, "Velmar: cannot start %s: %s\n", full_program.c_str(), failed.error().c_str());
  return 1;
}
