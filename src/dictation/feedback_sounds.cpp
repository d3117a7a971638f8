/*
 * Picks the file for a start or stop sound and plays it, on the calling thread or on one from the
 * runtime. The calls that take a sound first go through sound_to_play, which bundles the playback
 * and the path, or gives nothing, and then the call ends silently. play_sound_file does the
 * playing for all of them and logs a playback that failed.
 */
#include "dictation/feedback_sounds.h"

#include <system_error>

#include "base/log.h"
#include "dictation/environment.h"
#include "settings/enums.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "shellkit/app_state.h"

namespace velmar::dictation {
namespace {

const char* kind_of(FeedbackSound sound) { return sound == FeedbackSound::Start ? "start" : "stop"; }

struct ResolvedSound {
  FeedbackPlayback playback;
  std::filesystem::path path;
};

// The sound to play now, read afresh so a changed theme or switch applies at the next sound; nothing when it
// is switched off (unless `always`) or has no path.
std::optional<ResolvedSound> sound_to_play(shellkit::AppState& state, FeedbackSound sound, bool always) {
  auto playback = FeedbackPlayback::from(state);
  auto paths = state.try_get<PathEnvironment>();
  // Without a settings store or the paths no file can be chosen, so in that case even `always`
  // gives no sound.
  if (!playback.store || !paths) return std::nullopt;
  auto settings = settings::get_settings(*playback.store);
  if (!always && !settings.audio_feedback) return std::nullopt;
  auto path = resolve_sound_path(*paths, settings, sound);
  if (!path) return std::nullopt;
  return ResolvedSound{std::move(playback), std::move(*path)};
}

}  // namespace

std::optional<std::filesystem::path> resolve_sound_path(const PathEnvironment& paths,
                                                        const settings::AppSettings& settings, FeedbackSound sound) {
  if (settings.sound_theme == settings::SoundTheme::Custom) {
    auto path = resolve_app_data_path(paths, std::string("custom_") + kind_of(sound) + ".wav");
    if (!path) return std::nullopt;
    return path.value();
  }
  // An empty directory would leave a relative path, which the system would look up from the
  // working directory.
  if (paths.executable_dir.empty()) return std::nullopt;
  // Custom was handled above, so any theme but Pop gets the marimba files: Start then gives
  // "resources/marimba_start.wav" under the executable's directory.
  const char* theme = settings.sound_theme == settings::SoundTheme::Pop ? "pop" : "marimba";
  return paths.executable_dir / (std::string("resources/") + theme + "_" + kind_of(sound) + ".wav");
}

void play_sound_file(const FeedbackPlayback& playback, const std::filesystem::path& path) {
  if (auto played = play_on_feedback_output(playback, path); !played)
    base::log::get("velmar_lib::audio_feedback")->error("Failed to play sound '{}': {}", path.string(), played.error());
}

void play_sound_unconditionally(shellkit::AppState& state, FeedbackSound sound) {
  if (auto resolved = sound_to_play(state, sound, true)) play_sound_file(resolved->playback, resolved->path);
}

void AppFeedbackSounds::play_feedback_sound_blocking(FeedbackSound sound) {
  if (auto resolved = sound_to_play(state_, sound, false)) play_sound_file(resolved->playback, resolved->path);
}

void AppFeedbackSounds::play_feedback_sound(FeedbackSound sound) {
  auto resolved = sound_to_play(state_, sound, false);
  if (!resolved) return;
  // A thread that cannot be started throws std::system_error; it is caught here so that the
  // dictation goes on without its sound.
  try {
    // The job owns the resolved sound and does not touch this object, so it may run after the
    // object is gone, and a setting changed from here on does not alter it.
    spawn_on_runtime(state_, [sound = std::move(*resolved)] { play_sound_file(sound.playback, sound.path); });
  } catch (const std::system_error& e) {
    base::log::get("velmar_lib::audio_feedback")->error("Failed to start the sound thread: {}", e.what());
  }
}

}  // namespace velmar::dictation
