#pragma once
// The start and stop sounds of a dictation: the file of the current theme (shipped resources, or the
// user's own files in the data directory for the custom theme), whether a sound plays at all, and on which
// thread. Playing goes through the feedback output.
#include <filesystem>
#include <optional>

#include "base/data_dir.h"
#include "dictation/audio_feedback_output.h"
#include "dictation/outputs.h"
#include "settings/app_settings.h"

namespace velmar::dictation {

// The theme's file for `sound`; nothing when the resource or data directory cannot be resolved.
std::optional<std::filesystem::path> resolve_sound_path(const PathEnvironment& paths,
                                                        const settings::AppSettings& settings, FeedbackSound sound);

// Plays one file on the calling thread and logs a failure.
void play_sound_file(const FeedbackPlayback& playback, const std::filesystem::path& path);
// Plays the theme's sound on the calling thread whether or not feedback sounds are on (the settings preview).
void play_sound_unconditionally(shellkit::AppState& state, FeedbackSound sound);

// The dictation flow's sounds, registered for it: both play only while feedback sounds are on.
class AppFeedbackSounds final : public FeedbackSounds {
 public:
  explicit AppFeedbackSounds(shellkit::AppState& state) : state_(state) {}
  void play_feedback_sound_blocking(FeedbackSound sound) override;
  void play_feedback_sound(FeedbackSound sound) override;

 private:
  shellkit::AppState& state_;
};

}  // namespace velmar::dictation
