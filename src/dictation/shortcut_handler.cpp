/*
 * Sorts shortcut events by binding id: the dictation bindings become coordinator messages handled
 * later on its thread, while other actions run at once on the caller's thread. Without a
 * registered coordinator neither function can act, since the managers are reached through it.
 */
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
  auto coordinator = app.try_get<TranscriptionCoordinator>();
  if (!coordinator) {
    log()->warn("TranscriptionCoordinator is not initialized");
    return;
  }
  const DictationManagers& managers = coordinator->managers();
  // Read anew for each event and sent along with it, so the coordinator applies the mode that held
  // when the event arrived.
  const bool push_to_talk = current_settings(managers).push_to_talk;
  if (binding_id == "transcribe" || binding_id == "transcribe_with_post_process") {
    coordinator->send_input(binding_id, hotkey_string, is_pressed, push_to_talk);
    return;
  }
  auto action = find_action(binding_id, managers);
  if (!action) {
    log()->warn("No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}", binding_id,
                hotkey_string, is_pressed);
    return;
  }
  if (binding_id == "cancel") {
    // A release, or a press with nothing recording, does nothing.
    if (is_pressed && managers.recorder->is_recording()) action->start(app, binding_id, hotkey_string);
    return;
  }
  if (is_pressed)
    action->start(app, binding_id, hotkey_string);
  else
    action->stop(app, binding_id, hotkey_string);
}

void finish_recording(shellkit::AppState& app) {
  auto coordinator = app.try_get<TranscriptionCoordinator>();
  if (!coordinator) return;
  const DictationManagers& managers = coordinator->managers();
  auto binding = managers.recorder->get_recording_binding();
  if (!binding) return;
  // The recording's own id is needed because the coordinator stops only for a matching binding. In
  // toggle mode this counts as a press, so the debounce applies to it too.
  handle_shortcut_event(app, *binding, "UI", !current_settings(managers).push_to_talk);
}

}  // namespace velmar::dictation
