#include "app/startup.h"

#include "app/backend.h"
#include "app/logging.h"
#include "app/overlay_window.h"
#include "app/tray.h"
#include "shellkit/autostart.h"
#include "shellkit/log.h"

namespace velmar {
namespace {

std::optional<StartupFailure> build_tray(shellkit::Shell& shell) {
  auto tray = create_app_tray(
      shell, [&shell](const shellkit::TrayIconEvent& event) { handle_tray_icon_event(shell, event); },
      [&shell](const std::string& id) { handle_tray_menu_event(shell, id); });
  if (!tray) return StartupFailure{"Failed to create tray icon: " + tray.error(), kStartupFailureExitCode};
  shell.state().manage(tray.value());
  return std::nullopt;
}

void sync_autostart(shellkit::Shell& shell) {
  auto autostart = shell.state().try_get<shellkit::AutoLaunch>();
  if (!autostart) return;
  // Either outcome is dropped: start-up goes on.
  if (current_settings(shell).autostart_enabled)
    (void)autostart->enable();
  else
    (void)autostart->disable();
}

}  // namespace

std::vector<ManagerStep> core_manager_steps(shellkit::Shell& shell) {
  // The shell outlives every manager: they hold it as their event bus without owning it.
  std::shared_ptr<shellkit::EventEmitter> events(&shell, [](shellkit::EventEmitter*) {});
  std::vector<ManagerStep> steps;
  for (auto& factory : manager_factories(events))
    steps.push_back({factory.failure_message, [&shell, create = factory.create] { return create(shell.state()); }});
  return steps;
}

std::optional<StartupFailure> initialize_core_logic(shellkit::Shell& shell) {
  if (auto failed = run_manager_steps(core_manager_steps(shell))) return failed;
  // Accelerator settings, recorder preparation, the feedback output and its warm-up join here with their
  // managers.
  if (auto failed = build_tray(shell)) return failed;
  update_tray_menu(shell, std::nullopt);
  if (!current_settings(shell).show_tray_icon) set_tray_visibility(shell, false);
  sync_autostart(shell);
  create_recording_overlay(shell);
  return std::nullopt;
}

std::optional<StartupFailure> setup_app(shellkit::Shell& shell, const StartupFlags& flags) {
  auto env = shell.state().try_get<PathEnvironment>();
  auto created = shell.create_window(main_window_config(env ? *env : PathEnvironment{}));
  if (!created) return setup_failure(created.error());

  auto settings = current_settings(shell);
  FILE_LOG_LEVEL.store(file_log_level_for(settings, flags.debug));
  // The transcription coordinator is created and registered here once it exists.
  if (auto failed = initialize_core_logic(shell)) return failed;
  // The accelerator warm-up thread starts here once the speech engine exists.
  if (flags.no_tray) set_tray_visibility(shell, false);

  bool forced = should_force_show_main_window(shell);
  if (should_show_main_window_at_start(settings, flags, forced)) show_main_window(shell);
  return std::nullopt;
}

}  // namespace velmar
