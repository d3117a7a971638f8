/*
 * Turns command-line words into a CliArgs through CLI11, with each flag bound to a bool in a local
 * CliArgs. parse_cli prints nothing and reports through CliOutcome: filled args mean go on, empty
 * args mean write the texts and end with the exit code. parse_process_cli drops the program path,
 * calls it and does the writing.
 */
#include "app/cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace velmar {

CliOutcome parse_cli(const std::vector<std::string>& argv) {
  CliArgs args;
  CLI::App app{"Velmar — local speech-to-text", "velmar"};
  // Replaces CLI11's default help flag, so -h counts as an unknown option.
  app.set_help_flag("--help", "Print this help message and exit");
  struct Flag {
    const char* name;
    bool* target;
    const char* help;
  };
  const Flag flags[] = {
      {"--start-hidden", &args.start_hidden, "Start with the main window hidden"},
      {"--no-tray", &args.no_tray, "Disable the system tray icon"},
      {"--toggle-transcription", &args.toggle_transcription, "Toggle transcription on/off (sent to running instance)"},
      {"--toggle-post-process", &args.toggle_post_process,
       "Toggle transcription with post-processing on/off (sent to running instance)"},
      {"--cancel", &args.cancel, "Cancel the current operation (sent to running instance)"},
      {"--debug", &args.debug, "Enable debug mode with verbose logging"},
  };
  // Flags take no value: "--debug=false" is an error, as is any unknown option.
  for (const auto& flag : flags) app.add_flag(flag.name, *flag.target, flag.help)->disable_flag_override();

  // CLI11 consumes the arguments from the back.
  std::vector<std::string> reversed(argv.rbegin(), argv.rend());
  CliOutcome outcome;
  // Runs before CLI11 parses anything, so such an argument wins even over --help: "--help
  // --debug=true" ends with code 2.
  for (const auto& arg : argv) {
    // CLI11 accepts "--flag=true"; our flags take no value at all.
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      outcome.err = "The flag " + arg.substr(0, arg.find('=')) + " takes no value: " + arg + "\n" + app.help();
      outcome.exit_code = 2;
      return outcome;
    }
  }
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so it has to be caught first; exit_code stays 0.
    outcome.out = app.help();
    return outcome;
  } catch (const CLI::ParseError& e) {
    outcome.err = std::string(e.what()) + "\n" + app.help();
    outcome.exit_code = 2;
    return outcome;
  }
  outcome.args = args;
  return outcome;
}

std::optional<CliArgs> parse_process_cli(const std::vector<std::string>& argv, int* exit_code) {
  // An empty argv has no program path to skip, and begin() + 1 would run past its end.
  auto outcome = parse_cli(std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end()));
  if (outcome.args) return outcome.args;
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  *exit_code = outcome.exit_code;
  return std::nullopt;
}

}  // namespace velmar
