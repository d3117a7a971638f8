/*
 * Turns shortcut presses and releases into the steps of a dictation. Starting a transcribe action
 * begins the recording, updates the overlay and tray, and leaves the start sound and the mute to a
 * thread of their own. Stopping it lifts the mute and hands the transcription to a job on the
 * runtime. `MuteGate` links the two: a start thread that is still busy when the recording ends
 * finds its generation outdated and does not mute.
 */
#include "dictation/actions.h"

#include "audio_toolkit/audio_recorder.h"
#include "base/log.h"
#include "dictation/dictation_task.h"
#include "dictation/environment.h"
#include "dictation/managers.h"
#include "dictation/operation_cancel.h"
#include "dictation/outputs.h"
#include "shellkit/app_state.h"
#include "shellkit/runtime.h"

#include <algorithm>

namespace velmar::dictation {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::actions"); }

constexpr const char* kAppName = "Velmar";
constexpr auto kStartSoundDelay = std::chrono::milliseconds(100);

}  // namespace

// Two error kinds get a type of their own; any other becomes `unknown`, with the message in
// `detail` still telling what happened.
nlohmann::ordered_json recording_error_payload(const base::Error& error) {
  const char* type = error.kind == audio_toolkit::kPermissionDenied ? "microphone_permission_denied"
                     : error.kind == audio_toolkit::kNoInputDevice  ? "no_input_device"
                                                                    : "unknown";
  nlohmann::ordered_json payload;
  payload["error_type"] = type;
  payload["detail"] = error.message;
  return payload;
}

std::uint64_t MuteGate::begin() {
  std::lock_guard guard(lock_);
  active_ = true;
  return ++generation_;
}

// The mute is applied under the lock, so `end` cannot slip in between the test and the mute and
// leave the sound off after the recording.
void MuteGate::apply_if_current(std::uint64_t generation, const std::function<void()>& apply_mute) {
  std::lock_guard guard(lock_);
  if (active_ && generation == generation_) apply_mute();
}

// If `begin` gave 5, this moves the generation to 6, and a thread still holding 5 can no longer
// mute. The mute is removed under the same lock, so one applied just before is undone.
void MuteGate::end(const std::function<void()>& remove_mute) {
  std::lock_guard guard(lock_);
  active_ = false;
  ++generation_;
  remove_mute();
}

void TranscribeAction::start(shellkit::AppState&, const std::string& binding_id, const std::string&) {
  const auto& env = managers_.environment;
  const auto began = env->now();
  log()->debug("TranscribeAction::start called for binding: {}", binding_id);
  const auto& transcription = managers_.transcription;
  const auto& recorder = managers_.recorder;
  const bool always_on = current_settings(managers_).always_on_microphone;
  log()->debug("Microphone mode - always_on: {}", always_on);

  const auto attempt = env->now();
  // Recording is tried before anything visible changes, so a failure needs only the error event
  // and leaves no overlay, tray icon or cancel shortcut to undo.
  auto started = recorder->try_start_recording(binding_id);
  if (!started) {
    log()->debug("Failed to start recording in {}: {}", format_duration(env->now() - attempt), started.error());
    emit_event(managers_, "recording-error", recording_error_payload(started.failure()));
    log()->debug("TranscribeAction::start completed in {} (failed)", format_duration(env->now() - began));
    return;
  }
  log()->debug("Recording started in {}", format_duration(env->now() - attempt));
  managers_.counter->begin();
  managers_.overlay->show_recording_overlay();
  managers_.tray->change_tray_icon(TrayState::Recording);
  // Requested now and not at the stop, so that loading can overlap with the speech being recorded.
  transcription->initiate_model_load();
  managers_.shortcuts->register_cancel_shortcut();

  auto gate = managers_.mute_gate;
  // The generation is taken here and not in the thread: after a very short press, a late `begin`
  // would reopen the gate that `stop` had already closed.
  const auto generation = gate->begin();
  auto feedback = managers_.sounds;
  // The mute comes after the blocking sound, which it would otherwise silence. The captures are
  // copies and do not include `this`, so the thread does not depend on the action object.
  env->spawn_thread([env, gate, generation, recorder, feedback, always_on] {
    // The pause of 100 ms applies only when the microphone is not kept open.
    if (!always_on) env->sleep(kStartSoundDelay);
    feedback->play_feedback_sound_blocking(FeedbackSound::Start);
    gate->apply_if_current(generation, [&] { recorder->apply_mute(); });
  });
  log()->debug("TranscribeAction::start completed in {}", format_duration(env->now() - began));
}

void TranscribeAction::stop(shellkit::AppState& app, const std::string& binding_id, const std::string&) {
  managers_.shortcuts->unregister_cancel_shortcut();
  const auto& env = managers_.environment;
  const auto began = env->now();
  log()->debug("TranscribeAction::stop called for binding: {}", binding_id);
  const auto& recorder = managers_.recorder;

  managers_.tray->change_tray_icon(TrayState::Transcribing);
  managers_.overlay->show_transcribing_overlay();
  // The mute is lifted before the stop sound is played, so that the sound can be heard.
  managers_.mute_gate->end([&] { recorder->remove_mute(); });
  managers_.sounds->play_feedback_sound(FeedbackSound::Stop);
  // The job holds the runtime weakly: a job the runtime never ran (it shut down first) must not keep the
  // runtime that holds the job alive.
  auto job_managers = managers_;
  job_managers.runtime.reset();
  // `app` is captured by reference and must outlive the job.
  managers_.runtime->spawn([&app, managers = std::move(job_managers), runtime = std::weak_ptr(managers_.runtime),
                            binding_id, post_process = post_process_]() mutable {
    // The locked pointer completes the copied managers and holds the runtime while the task runs.
    // If the runtime is already gone, the job ends without transcribing.
    managers.runtime = runtime.lock();
    if (!managers.runtime) return;
    run_transcription_task(app, managers, binding_id, post_process);
  });
  log()->debug("TranscribeAction::stop completed in {}", format_duration(env->now() - began));
}

void CancelAction::start(shellkit::AppState&, const std::string&, const std::string&) {
  cancel_current_operation(managers_);
}

void TestAction::start(shellkit::AppState&, const std::string& binding_id, const std::string& hotkey_string) {
  log()->info("Shortcut ID '{}': Started - {} (App: {})", binding_id, hotkey_string, kAppName);
}

void TestAction::stop(shellkit::AppState&, const std::string& binding_id, const std::string& hotkey_string) {
  log()->info("Shortcut ID '{}': Stopped - {} (App: {})", binding_id, hotkey_string, kAppName);
}

ActionMap make_action_map(const DictationManagers& managers) {
  return {
      {"transcribe", std::make_shared<TranscribeAction>(false, managers)},
      {"transcribe_with_post_process", std::make_shared<TranscribeAction>(true, managers)},
      {"cancel", std::make_shared<CancelAction>(managers)},
      {"test", std::make_shared<TestAction>()},
  };
}

// Only `cancel` and `test` give an action here; every other id, including both transcribe ids,
// gives null, which the caller has to handle. Each successful call creates a new action, not the
// one held in a map.
std::shared_ptr<ShortcutAction> find_action(const std::string& binding_id, const DictationManagers& managers) {
  if (binding_id == "cancel") return std::make_shared<CancelAction>(managers);
  if (binding_id == "test") return std::make_shared<TestAction>();
  return nullptr;
}

}  // namespace velmar::dictation
