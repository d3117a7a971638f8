#include "dictation/shortcut_handler.h"

#include "base/log.h"
#include "dictation/actions.h"
#include "dictation/environment.h"
#include "dictation/managers.h"
#include "dictation/transcription_coordinator.h"
#include "shellkit/app_state.h"

namespace velmar::dictation {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::shortcut::handler"); }

}  // namespace

void handle_shortcut_event(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string,
                           bool is_pressed) {
  const bool push_to_talk = current_settings(app).push_to_talk;
  if (binding_id == "transcribe" || binding_id == "transcribe_with_post_process") {
    auto coordinator = app.try_get<TranscriptionCoordinator>();
    if (!coordinator) {
      log()->warn("TranscriptionCoordinator is not initialized");
      return;
    }
    coordinator->send_input(binding_id, hotkey_string, is_pressed, push_to_talk);
    return;
  }
  auto action = find_action(binding_id);
  if (!action) {
    log()->warn("No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}", binding_id,
                hotkey_string, is_pressed);
    return;
  }
  if (binding_id == "cancel") {
    auto recorder = app.try_get<RecordingControl>();
    const bool recording = recorder && recorder->is_recording();
    if (is_pressed && recording) action->start(app, binding_id, hotkey_string);
    return;
  }
  if (is_pressed)
    action->start(app, binding_id, hotkey_string);
  else
    action->stop(app, binding_id, hotkey_string);
}

void finish_recording(shellkit::AppState& app) {
  auto recorder = app.try_get<RecordingControl>();
  if (!recorder) return;
  auto binding = recorder->get_recording_binding();
  if (!binding) return;
  handle_shortcut_event(app, *binding, "UI", !current_settings(app).push_to_talk);
}

}  // namespace velmar::dictation
