/*
 * Finds the overlay, tray, sounds and shortcuts that are registered, with fallbacks that write a
 * debug line in place of acting, and returns the overlay and tray to idle. Callers get a usable
 * object either way and need no null test. There are two ways back to idle: return_outputs_to_idle
 * acts at once on the managers it is given, while give_outputs_back first asks whether a dictation
 * is still using the outputs.
 */
#include "dictation/outputs.h"

#include "base/log.h"
#include "dictation/managers.h"
#include "dictation/transcription_coordinator.h"
#include "shellkit/app_state.h"

namespace velmar::dictation {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::dictation::outputs"); }

// The recorder answers for a start still inside the coordinator.
bool recording_runs(shellkit::AppState& state) {
  // With no recorder registered no recording can be running, so the answer is false rather than an
  // error.
  auto recorder = state.try_get<RecordingControl>();
  return recorder && recorder->is_recording();
}

const char* sound_name(FeedbackSound sound) { return sound == FeedbackSound::Start ? "start" : "stop"; }

class LoggedOverlay final : public OverlayControl {
 public:
  void show_recording_overlay() override { log()->debug("Overlay: recording"); }
  void show_transcribing_overlay() override { log()->debug("Overlay: transcribing"); }
  void show_processing_overlay() override { log()->debug("Overlay: processing"); }
  void hide_recording_overlay() override { log()->debug("Overlay: hidden"); }
};

class LoggedTray final : public TrayControl {
 public:
  // The state is logged as its number, so Transcribing reads "Tray icon state 2".
  void change_tray_icon(TrayState state) override { log()->debug("Tray icon state {}", static_cast<int>(state)); }
};

class LoggedSounds final : public FeedbackSounds {
 public:
  // Returns at once in spite of its name, as there is no sound to wait for.
  void play_feedback_sound_blocking(FeedbackSound sound) override {
    log()->debug("Sound {} (waited)", sound_name(sound));
  }
  void play_feedback_sound(FeedbackSound sound) override { log()->debug("Sound {}", sound_name(sound)); }
};

class LoggedShortcuts final : public ShortcutControl {
 public:
  void register_cancel_shortcut() override { log()->debug("Cancel shortcut registered"); }
  void unregister_cancel_shortcut() override { log()->debug("Cancel shortcut unregistered"); }
  void refresh_shortcuts() override { log()->debug("Shortcuts refreshed"); }
};

// Looks in the state at each call, so an implementation registered later is used from the next
// call on. A caller that kept the fallback goes on with the fallback.
template <typename Interface, typename Fallback>
std::shared_ptr<Interface> registered_or(shellkit::AppState& state) {
  if (auto found = state.try_get<Interface>()) return found;
  // One object for each pair of types, made at first use and shared by all states. The language
  // makes this initialisation safe across threads, and the fallbacks hold no data of their own.
  static const auto fallback = std::make_shared<Fallback>();
  return fallback;
}

}  // namespace

std::shared_ptr<OverlayControl> overlay(shellkit::AppState& state) {
  return registered_or<OverlayControl, LoggedOverlay>(state);
}
std::shared_ptr<TrayControl> tray(shellkit::AppState& state) { return registered_or<TrayControl, LoggedTray>(state); }
std::shared_ptr<FeedbackSounds> sounds(shellkit::AppState& state) {
  return registered_or<FeedbackSounds, LoggedSounds>(state);
}
std::shared_ptr<ShortcutControl> shortcuts(shellkit::AppState& state) {
  return registered_or<ShortcutControl, LoggedShortcuts>(state);
}

// Does not ask whether another dictation has begun, so the caller must have settled that before.
void return_outputs_to_idle(const DictationManagers& managers) {
  managers.overlay->hide_recording_overlay();
  managers.tray->change_tray_icon(TrayState::Idle);
}

void give_outputs_back(shellkit::AppState& state) {
  // The coordinator answers for a stopped dictation whose text is being made.
  auto coordinator = state.try_get<TranscriptionCoordinator>();
  // Both questions are needed: the recorder knows of a recording, the coordinator also of the work
  // that follows it. Hiding the overlay during either would blank the display of a dictation that
  // goes on.
  if (recording_runs(state) || (coordinator && coordinator->dictation_running())) {
    log()->debug("Overlay and tray left to the running dictation");
    return;
  }
  overlay(state)->hide_recording_overlay();
  tray(state)->change_tray_icon(TrayState::Idle);
}

}  // namespace velmar::dictation
