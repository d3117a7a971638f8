#include "app/startup.h"

#include "shortcuts/shortcuts.h"
#include "app/backend.h"
#include "app/dictation_wiring.h"
#include "app/logging.h"
#include "app/overlay_control.h"
#include "app/overlay_window.h"
#include "app/tray.h"
#include "app/main_window.h"
#include "app/window_chrome.h"
#include "app/operation_cancel.h"
#include "app/shortcut_wiring.h"
#include "commands/app_control.h"
#include "dictation/audio_feedback_output.h"
#include "dictation/environment.h"
#include "commands/settings_effects.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/accelerators.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "shellkit/main_thread.h"
#include "shellkit/autostart.h"
#include "base/log.h"

namespace velmar {
namespace {

// How long the main window waits at start for its page before it is shown anyway.
constexpr std::chrono::milliseconds kMainPageLoadWait{1000};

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

// What setting commands change beyond the store: the file log level and the tray, on the GTK thread.
void register_setting_effects(shellkit::Shell& shell) {
  auto effects = std::make_shared<commands::SettingEffects>();
  effects->set_file_log_level = [](std::uint8_t level) { FILE_LOG_LEVEL.store(level); };
  effects->set_tray_visibility = [&shell](bool visible) {
    shellkit::run_on_main([&shell, visible] { set_tray_visibility(shell, visible); });
  };
  effects->update_tray_menu = [&shell](const std::string& language) {
    shellkit::run_on_main([&shell, language] { update_tray_menu(shell, language); });
  };
  effects->update_overlay_position = [&shell] {
    if (auto overlay = shell.state().try_get<AppOverlayControl>()) overlay->update_overlay_position();
  };
  effects->set_binding_registered = [&shell](const settings::ShortcutBinding& binding,
                                             bool registered) -> base::Status {
    auto shortcuts = shell.state().try_get<shortcut::Shortcuts>();
    if (!shortcuts) return base::err("Shortcuts are not initialized");
    return registered ? shortcuts->register_binding(binding) : shortcuts->unregister_binding(binding);
  };
  effects->prewarm_feedback_output = [&shell](const std::optional<std::string>& device) {
    if (auto output = shell.state().try_get<dictation::AudioFeedbackOutput>())
      dictation::prewarm_feedback_output(*output, device);
  };
  shell.state().manage(effects);
}

// What the application's own commands ask of the windows and the dictation flow.
void register_app_control(shellkit::Shell& shell) {
  auto control = std::make_shared<commands::AppControl>();
  control->show_main_window = [&shell] { show_main_window(shell); };
  control->hide_main_window = [&shell] { return hide_main_window(shell); };
  control->cancel_current_operation = [&shell] { cancel_current_operation(shell); };
  control->sync_window_chrome = [&shell](const std::string& surface) {
    return shellkit::call_on_main([&shell, surface]() -> base::Status {
      auto* main = shell.window(kMainWindowLabel);
      if (!main) return base::err("Main window not found");
      sync_window_chrome(*main, window_chrome_surface(surface));
      return base::ok_status();
    });
  };
  shell.state().manage(control);
}

// Only this program, which owns the data folder, and before it can start a dictation: a recording without a
// row is then one that a run which ended early left behind. Start-up goes on without them: the recordings
// stay and the next start tries again.
void recover_unlisted_recordings(shellkit::AppState& state) {
  auto history = state.try_get<history::HistoryManager>();
  if (!history) return;
  if (auto stored = history->recover_unlisted_recordings(); !stored)
    base::log::get("velmar_lib::managers::history")
        ->error("Failed to store recordings without a history entry: {}", stored.error());
}

}  // namespace

std::vector<ManagerStep> core_manager_steps(shellkit::Shell& shell) {
  // The shell outlives every manager: they hold it as their event bus without owning it.
  std::shared_ptr<base::EventEmitter> events(&shell, [](base::EventEmitter*) {});
  std::vector<ManagerStep> steps;
  for (auto& factory : manager_factories(events))
    steps.push_back({factory.failure_message, [&shell, create = factory.create] { return create(shell.state()); }});
  return steps;
}

std::optional<StartupFailure> initialize_core_logic(shellkit::Shell& shell) {
  if (auto failed = run_manager_steps(core_manager_steps(shell))) return failed;
  recover_unlisted_recordings(shell.state());
  if (auto store = shell.state().try_get<settings::SettingsStore>())
    transcription::apply_accelerator_settings(settings::get_settings(*store));
  // The detector model loads off the first recording's path.
  if (auto recording = shell.state().try_get<audio::AudioRecordingManager>()) recording->preload_recorder();
  // Open the feedback output now, off the GTK thread, so the first start sound does not wait for the device.
  dictation::spawn_on_runtime(shell.state(), [playback = dictation::FeedbackPlayback::from(shell.state())] {
    dictation::prewarm_selected_feedback_output(playback);
  });
  if (auto failed = build_tray(shell)) return failed;
  register_setting_effects(shell);
  register_app_control(shell);
  // Without a recording manager no recording runs.
  std::weak_ptr<audio::AudioRecordingManager> recorder = shell.state().try_get<audio::AudioRecordingManager>();
  install_shortcuts(shell, [recorder] {
    auto manager = recorder.lock();
    return manager && manager->is_recording();
  });
  // Once the shortcut module is there: the flow holds the cancel shortcut while it records.
  if (auto started = start_dictation(shell.state()); !started)
    return StartupFailure{"Failed to start dictation: " + started.error(), kStartupFailureExitCode};
  update_tray_menu(shell, std::nullopt);
  if (!current_settings(shell).show_tray_icon) set_tray_visibility(shell, false);
  sync_autostart(shell);
  create_recording_overlay(shell);
  return std::nullopt;
}

std::optional<StartupFailure> setup_app(shellkit::Shell& shell, const StartupFlags& flags) {
  auto env = shell.state().try_get<PathEnvironment>();
  // Dictated text and recordings live there: the folder is the user's alone before anything is written.
  if (auto private_dir = make_app_data_dir_private(env ? *env : PathEnvironment{}); !private_dir)
    base::log::get("velmar_lib")->warn("Data folder not made private: {}", private_dir.error());
  auto created = shell.create_window(main_window_config(env ? *env : PathEnvironment{}));
  if (!created) return setup_failure(created.error());
  sync_window_chrome(*created.value(), WindowChromeSurface::Standard);

  auto settings = current_settings(shell);
  FILE_LOG_LEVEL.store(file_log_level_for(settings, flags.debug));
  install_dictation(shell);
  if (auto failed = initialize_core_logic(shell)) return failed;
  if (flags.no_tray) set_tray_visibility(shell, false);

  bool forced = should_force_show_main_window(shell);
  if (should_show_main_window_at_start(settings, flags, forced)) show_main_window_once_loaded(shell, kMainPageLoadWait);
  return std::nullopt;
}

}  // namespace velmar
