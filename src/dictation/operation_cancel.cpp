/*
 * Brings dictation back to idle by calling the managers in a fixed order, and builds the recovery
 * after sleep on that same cancel. The overloads on the application state fetch the coordinator
 * and pass its managers on, so both entries run the same steps.
 */
#include "dictation/operation_cancel.h"

#include "base/log.h"
#include "dictation/actions.h"
#include "dictation/managers.h"
#include "dictation/outputs.h"
#include "dictation/transcription_coordinator.h"
#include "shellkit/app_state.h"

namespace velmar::dictation {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::utils"); }

std::shared_ptr<TranscriptionCoordinator> wired_coordinator(shellkit::AppState& app, const char* what) {
  auto coordinator = app.try_get<TranscriptionCoordinator>();
  if (!coordinator) log()->warn("{} before dictation is wired: nothing to do", what);
  return coordinator;
}

}  // namespace

// Uses the managers without testing them, so they must have passed check_dictation_managers; only
// the `cancelled` callback may be empty.
void cancel_current_operation(const DictationManagers& managers) {
  log()->info("Initiating operation cancellation...");
  managers.shortcuts->unregister_cancel_shortcut();
  const auto& recorder = managers.recorder;
  // Asked before the recording is discarded, as afterwards the answer would be lost, and the
  // coordinator's callback needs it.
  const bool was_recording = recorder->is_recording();
  recorder->cancel_recording(std::nullopt);
  // A start sound still playing must not mute the output after the recording is gone.
  managers.mute_gate->end([&] { recorder->remove_mute(); });
  managers.tray->change_tray_icon(TrayState::Idle);
  managers.overlay->hide_recording_overlay();
  managers.transcription->maybe_unload_immediately("cancel");
  // Told last, when the recorder, the tray and the overlay have already been sent back to idle.
  if (managers.cancelled) managers.cancelled(was_recording);
  log()->info("Operation cancellation completed - returned to idle state");
}

void recover_after_sleep(const DictationManagers& managers) {
  log()->info("Recovering dictation after sleep/unlock");
  // Comes first, so that the microphone is not reopened under a recording that is still running.
  cancel_current_operation(managers);
  managers.recorder->reopen_after_sleep();
  managers.shortcuts->refresh_shortcuts();
}

void cancel_current_operation(shellkit::AppState& app) {
  // The shared_ptr keeps the coordinator, and with it the managers it hands out, alive for the
  // whole call.
  if (auto coordinator = wired_coordinator(app, "Cancel")) cancel_current_operation(coordinator->managers());
}

void recover_after_sleep(shellkit::AppState& app) {
  if (auto coordinator = wired_coordinator(app, "Recovery after sleep")) recover_after_sleep(coordinator->managers());
}

}  // namespace velmar::dictation
