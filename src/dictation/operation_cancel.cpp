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

}  // namespace

void cancel_current_operation(shellkit::AppState& app) {
  log()->info("Initiating operation cancellation...");
  shortcuts(app)->unregister_cancel_shortcut();
  bool was_recording = false;
  auto recorder = app.try_get<RecordingControl>();
  if (recorder) {
    was_recording = recorder->is_recording();
    recorder->cancel_recording(std::nullopt);
  }
  // A start sound still playing must not mute the output after the recording is gone.
  mute_gate(app)->end([&] {
    if (recorder) recorder->remove_mute();
  });
  tray(app)->change_tray_icon(TrayState::Idle);
  overlay(app)->hide_recording_overlay();
  if (auto transcription = app.try_get<TranscriptionControl>()) transcription->maybe_unload_immediately("cancel");
  if (auto coordinator = app.try_get<TranscriptionCoordinator>()) coordinator->notify_cancel(was_recording);
  log()->info("Operation cancellation completed - returned to idle state");
}

void recover_after_sleep(shellkit::AppState& app) {
  log()->info("Recovering dictation after sleep/unlock");
  cancel_current_operation(app);
  if (auto recorder = app.try_get<RecordingControl>()) recorder->reopen_after_sleep();
  shortcuts(app)->refresh_shortcuts();
}

}  // namespace velmar::dictation
