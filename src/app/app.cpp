#include "app/app.h"

#include "app/data_dir.h"
#include "app/logging.h"
#include "app/portable.h"
#include "shellkit/app_state.h"
#include "shellkit/log.h"
#include "shellkit/logging_plugin.h"
#include "shellkit/runtime.h"

#include <cstdlib>
#include <memory>

namespace velmar {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

int run(const CliArgs& args) {
  // The portable decision comes first, before anything reads a path or starts a thread.
  force_portable_data_dir();
  auto paths = PathEnvironment::current();

  std::string filter_warning;
  auto console_filter = console_filter_from(env_value(kConsoleLogVariable), &filter_warning);

  shellkit::logging::LoggingConfig logging;
  logging.console_filter = [console_filter](const std::string& target, spdlog::level::level_enum level) {
    return console_filter.allows(target, level);
  };
  logging.file_filter = [](const std::string&, spdlog::level::level_enum level) { return file_log_filter(level); };
  auto log_dir = get_log_dir(paths);
  logging.log_dir = log_dir ? log_dir.value() : std::filesystem::path();
  std::string log_problem = log_dir ? shellkit::logging::install(logging) : log_dir.error();
  if (!log_dir) shellkit::logging::install({logging.console_filter, logging.file_filter, {}, {}, 0});

  auto log = shellkit::log::get("velmar_lib");
  if (!filter_warning.empty()) log->warn("{}", filter_warning);
  if (!log_problem.empty()) log->warn("{}", log_problem);

  auto state = std::make_shared<shellkit::AppState>();
  state->manage(std::make_shared<CliArgs>(args));
  state->manage(std::make_shared<shellkit::Runtime>(2, 2));

  FILE_LOG_LEVEL.store(args.debug ? 5 : 4);
  log->info("Velmar {} core started", VELMAR_VERSION);
  log->info("The window system is not built yet; exiting");
  spdlog::default_logger()->flush();
  return 0;
}

}  // namespace velmar
