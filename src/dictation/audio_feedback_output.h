#pragma once
// The one output the feedback sounds play on: opened for the chosen device (or the system's default) on a
// thread of its own that holds the stream for the life of the process, and reached by every sound through
// its mixer, so that sounds start without opening the device and overlap instead of cutting each other off.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_toolkit/sound_mixer.h"
#include "base/result.h"
#include "base/stray_threads.h"
#include "platform/audio_host.h"

namespace shellkit {
class AppState;
}
namespace velmar::settings {
class SettingsStore;
}

namespace velmar::dictation {

inline constexpr const char* kDefaultOutputKey = "default";
inline constexpr const char* kOutputNotAvailable = "audio feedback output is not available";
inline constexpr const char* kOutputThreadExited = "audio feedback output thread exited before becoming ready";

// The key an output is kept under: the wanted name in ASCII lower case, or "default" for none.
std::string output_device_key(const std::optional<std::string>& name);

// An open output stream and the mixer it plays.
struct OpenFeedbackOutput {
  std::shared_ptr<audio_toolkit::SoundMixer> mixer;
  std::unique_ptr<platform::PlaybackStream> stream;
};

// Opens the device named `name` (exact name; the default device for none, "default" in any letter case, or
// a name no device has), on the calling thread.
base::Result<OpenFeedbackOutput> open_feedback_output_device(platform::AudioHost& host,
                                                             const std::optional<std::string>& name);

class AudioFeedbackOutput {
 public:
  // `open_timeout` bounds how long ensure() waits for a device to open; a device that takes longer is
  // given up (its thread closes it once it opens) and the next sound tries again. Shutdown waits as long
  // again for openings given up on; one still blocked in the sound system then is let go, and keeps its
  // device until the process ends should it open after all.
  explicit AudioFeedbackOutput(std::shared_ptr<platform::AudioHost> host,
                               std::chrono::milliseconds open_timeout = std::chrono::seconds(5));
  ~AudioFeedbackOutput();
  AudioFeedbackOutput(const AudioFeedbackOutput&) = delete;
  AudioFeedbackOutput& operator=(const AudioFeedbackOutput&) = delete;

  // Makes sure an output for `device` runs, reusing the running one when the key is the same. Callers are
  // served one at a time.
  base::Status ensure(const std::optional<std::string>& device);
  // The running output's mixer, or null.
  std::shared_ptr<audio_toolkit::SoundMixer> mixer() const;
  std::optional<std::string> device_key() const;
  void shutdown();

  platform::AudioHost& host() const { return *host_; }

 private:
  struct Running;
  void stop_locked();

  std::shared_ptr<platform::AudioHost> host_;
  std::chrono::milliseconds open_timeout_;
  std::mutex ensure_lock_;  // held for a whole ensure(), so concurrent callers queue
  mutable std::mutex handle_lock_;
  std::unique_ptr<Running> running_;
  base::StrayThreads strays_;
};

// What playing a sound needs, taken from the application once so that a sound's thread owns its parts.
struct FeedbackPlayback {
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<AudioFeedbackOutput> output;  // null: a one-off output per sound
  std::shared_ptr<platform::AudioHost> host;

  static FeedbackPlayback from(shellkit::AppState& state);
};

// Plays one file with the stored volume on the stored device and returns once it has been played.
base::Status play_on_feedback_output(const FeedbackPlayback& playback, const std::filesystem::path& path);

// Opens the output ahead of the first sound and logs how long that took.
void prewarm_feedback_output(AudioFeedbackOutput& output, const std::optional<std::string>& device);
void prewarm_selected_feedback_output(const FeedbackPlayback& playback);

}  // namespace velmar::dictation
