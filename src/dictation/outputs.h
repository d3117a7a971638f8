#pragma once
// What the dictation flow shows and plays: the overlay, the tray icon, the feedback sounds, and the cancel
// shortcut it holds while recording. The application registers one implementation of each; where one is
// missing the flow logs what it would have done.
#include <memory>
#include <string>

#include "dictation/managers.h"

namespace shellkit {
class AppState;
}

namespace velmar::dictation {

enum class TrayState { Idle = 0, Recording = 1, Transcribing = 2 };
enum class FeedbackSound { Start, Stop };

class OverlayControl {
 public:
  virtual ~OverlayControl() = default;
  virtual void show_recording_overlay() = 0;
  virtual void show_transcribing_overlay() = 0;
  virtual void show_processing_overlay() = 0;
  virtual void hide_recording_overlay() = 0;
};

class TrayControl {
 public:
  virtual ~TrayControl() = default;
  virtual void change_tray_icon(TrayState state) = 0;
};

class FeedbackSounds {
 public:
  virtual ~FeedbackSounds() = default;
  // Plays and waits until the sound has ended (nothing when feedback sounds are off).
  virtual void play_feedback_sound_blocking(FeedbackSound sound) = 0;
  // Plays on a thread of its own.
  virtual void play_feedback_sound(FeedbackSound sound) = 0;
};

class ShortcutControl {
 public:
  virtual ~ShortcutControl() = default;
  virtual void register_cancel_shortcut() = 0;
  virtual void unregister_cancel_shortcut() = 0;
  virtual void refresh_shortcuts() = 0;
};

// The registered implementation, or one that logs each call.
std::shared_ptr<OverlayControl> overlay(shellkit::AppState& state);
std::shared_ptr<TrayControl> tray(shellkit::AppState& state);
std::shared_ptr<FeedbackSounds> sounds(shellkit::AppState& state);
std::shared_ptr<ShortcutControl> shortcuts(shellkit::AppState& state);

// Both at the end of every dictation path.
void return_outputs_to_idle(const DictationManagers& managers);

// For work beside dictation that borrowed the overlay and tray (a file's transcription): both back to idle,
// unless a dictation is recording or being processed meanwhile; that dictation shows its own state and
// gives them back itself.
void give_outputs_back(shellkit::AppState& state);

}  // namespace velmar::dictation
