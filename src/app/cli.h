#pragma once
// The command line: six flags, no values, no short forms.
#include <optional>
#include <string>
#include <vector>

namespace velmar {

struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool toggle_post_process = false;
  bool cancel = false;
  bool debug = false;
};

// What parsing asks of the process: run with the flags, or end at once with `exit_code` after the texts
// for standard output and standard error have been written.
struct CliOutcome {
  std::optional<CliArgs> args;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// `argv` without the program name.
CliOutcome parse_cli(const std::vector<std::string>& argv);

// The process's own command line (program path first): the flags, or nothing once the parser's texts
// are written to standard output and standard error and `*exit_code` says how the process ends.
std::optional<CliArgs> parse_process_cli(const std::vector<std::string>& argv, int* exit_code);

}  // namespace velmar
