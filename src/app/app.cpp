#include "app/app.h"

#include "app/app_context.h"
#include "app/backend.h"
#include "base/data_dir.h"
#include "app/launch_forward.h"
#include "app/logging.h"
#include "app/page_platform.h"
#include "base/portable.h"
#include "app/second_instance.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "platform/consent_source.h"
#include "shellkit/autostart.h"
#include "base/log.h"
#include "shellkit/logging_plugin.h"
#include "shellkit/main_thread.h"
#include "shellkit/runtime.h"
#include "shellkit/shell.h"
#include "shellkit/signal_watch.h"
#include "shellkit/single_instance.h"
#include "shellkit/thread.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velmar {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

int fail(const StartupFailure& failure) {
  spdlog::default_logger()->flush();
  std::fprintf(stderr, "%s\n", failure.message.c_str());
  return failure.exit_code;
}

void install_logging(const PathEnvironment& paths) {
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

  auto log = base::log::get("velmar_lib");
  if (!filter_warning.empty()) log->warn("{}", filter_warning);
  if (!log_problem.empty()) log->warn("{}", log_problem);
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The later launch is handed to the running instance (the process then ends with `exit_code`), or this
// process becomes it. Later launches are served on the main loop, once the shell runs.
struct InstanceOutcome {
  std::optional<int> exit_code;
  std::unique_ptr<shellkit::SingleInstance> instance;
};

// The shell once its setup has run; later launches arriving before that wait on the main loop.
struct ShellSlot {
  shellkit::Shell* shell = nullptr;
  bool ready = false;  // main thread only
};

void deliver_later_launch(ShellSlot* slot, shellkit::LaunchRequest request) {
  shellkit::post_to_main([slot, request = std::move(request)]() mutable {
    if (!slot->shell) return;
    if (!slot->ready) return deliver_later_launch(slot, std::move(request));
    handle_second_instance(*slot->shell, request.args, request.cwd);
  });
}

InstanceOutcome claim_single_instance(const std::vector<std::string>& argv, ShellSlot* slot) {
  auto log = base::log::get("velmar_lib");
  auto options = instance_options();
  if (!options) {
    log->warn("Single instance unavailable: {}", options.error());
    return {};
  }
  auto acquired = shellkit::SingleInstance::acquire(
      options.value(), {argv, current_dir()},
      [slot](const shellkit::LaunchRequest& request) { deliver_later_launch(slot, request); });
  if (!acquired) {
    if (acquired.failure().kind == shellkit::kLaunchNotConfirmed) return {report_not_confirmed(acquired.error()), {}};
    log->warn("Single instance unavailable: {}", acquired.error());
    return {};
  }
  if (acquired.value().handover) return {report_handover(*acquired.value().handover), {}};
  return {std::nullopt, std::move(acquired.value().instance)};
}

void register_autostart(shellkit::Shell& shell, const PathEnvironment& paths) {
  auto config_home = shellkit::AutoLaunch::config_home_from(env_value("XDG_CONFIG_HOME"), paths.home);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!config_home || ec) return;
  shell.state().manage(std::make_shared<shellkit::AutoLaunch>("Velmar", exe, std::vector<std::string>{}, *config_home));
}

// A logout, `systemctl --user stop` or Ctrl+C ends the loop as the tray's Quit does, so that the same
// shut_down follows. A logout sends a hang-up right after its termination request: only a repeated SIGTERM
// or SIGINT, once the first has ended the watch, ends a quit that hangs.
std::unique_ptr<shellkit::SignalWatch> quit_on_signals(shellkit::Shell& shell) {
  return std::make_unique<shellkit::SignalWatch>(
      std::vector<shellkit::WatchedSignal>{{SIGTERM}, {SIGINT}, {SIGHUP, true}}, [&shell](int signal) {
        const char* name = sigabbrev_np(signal);
        base::log::get("velmar_lib")->info("Quitting on signal {} (SIG{})", signal, name ? name : "?");
        shell.exit(0);
      });
}

}  // namespace

int run(const CliArgs& args, const std::vector<std::string>& argv) {
  // Before the single-instance listener and the logging start their threads.
  const bool gl_probe_skipped = shellkit::skip_toolkit_gl_probe();
  shellkit::skip_web_gpu_renderer();
  // The portable decision comes first, before anything reads a path or starts a thread.
  force_portable_data_dir();
  auto paths = PathEnvironment::current();
  install_logging(paths);

  ShellSlot shell_slot;
  auto instance = claim_single_instance(argv, &shell_slot);
  if (instance.exit_code) {
    spdlog::default_logger()->flush();
    return *instance.exit_code;
  }
  // Only forwarding works without a display; everything from here on needs the X server.
  const auto display = env_value("DISPLAY");
  if (auto missing = x11_session_missing(display)) return fail(*missing);

  auto context = obtain_app_context(make_page_asset_set(), &build_app_context, &shellkit::run_on_thread_and_wait);
  if (auto* failure = std::get_if<StartupFailure>(&context)) return fail(*failure);
  auto& app_context = std::get<AppContext>(context);

  const bool automation = automation_requested(env_value(kAutomationVariable));
  auto built = shellkit::Shell::build({app_context.config.identifier, "velmar", automation, gl_probe_skipped});
  if (!built) return fail(x11_session_failure(display.value_or(""), shell_build_failure(built.error())));
  auto& shell = *built.value();
  shell_slot.shell = &shell;

  shell.state().manage(std::make_shared<CliArgs>(args));
  shell.state().manage(std::make_shared<shellkit::Runtime>(2, 2));
  shell.state().manage<platform::ConsentSource>(std::make_shared<platform::LinuxConsentSource>());
  if (auto installed = install_settings_store(shell.state(), paths); !installed)
    return fail(store_failure(installed.error()));
  // The shell outlives everything in its state; held there as the event bus without being owned.
  shell.state().manage(std::shared_ptr<base::EventEmitter>(&shell, [](base::EventEmitter*) {}));
  shell.state().manage(std::make_shared<bridge::Dispatcher>(shell.state(), owner_enum_decoders()));
  register_autostart(shell, paths);
  if (auto installed = install_page_platform(shell, std::move(app_context), paths); !installed)
    return fail({installed.error(), kStartupFailureExitCode});
  shell.set_window_event_handler(
      [&shell](shellkit::WebWindow& window, shellkit::WindowEvent& event) { on_window_event(shell, window, event); });

  const StartupFlags flags{args.start_hidden, args.no_tray, args.debug};
  std::optional<StartupFailure> setup_failed;
  auto quit_signals = quit_on_signals(shell);
  auto ran = shell.run([&]() -> base::Status {
    setup_failed = setup_app(shell, flags);
    shell_slot.ready = true;
    return setup_failed ? base::err(setup_failed->message) : base::ok_status();
  });
  // However the loop ended, a termination request from here on ends the process at once.
  quit_signals.reset();
  // No later launch may reach the shell once its loop has ended.
  instance.instance.reset();
  shut_down(shell.state());
  // With every thread that could reach it stopped, the state goes while the shell it was made in still
  // exists: its windows, tray and overlay are let go on this thread.
  shell.state().clear();
  shell_slot.shell = nullptr;
  if (setup_failed) return fail(*setup_failed);
  if (!ran) return fail(setup_failure(ran.error()));

  spdlog::default_logger()->flush();
  return ran.value();
}

}  // namespace velmar
