#pragma once
// AudioRecordingManager: the one shared owner of the microphone. It decides when the stream is open
// (always open, or opened for each recording and closed at once or 30 s after it when `lazy_stream_close`
// is on), picks the input device by name, turns start, stop and cancel of a recording into recorder
// commands, pads very short recordings, mutes the default output while recording and restores exactly
// the state it found, and keeps the stream open for the settings page's level meter.
//
// No microphone (or no detector model) never stops the manager from being made: the stream then stays
// closed and every later start tries again. A stream whose worker has died (device gone, sound server
// restarted) is opened anew by the next start.
//
// Thread-safe. Every field has its own lock; a thread holding several takes them in this order and never the
// other way round:
//   preload_mutex_ > is_open_mutex_ > mute_mutex_ > recorder_mutex_ > capturing_mutex_ > last_device_mutex_
//   > state_mutex_
// on_demand_mutex_ and level_monitor_mutex_ are only ever held alone. is_open_mutex_ is held for a whole
// open or close of the stream (seconds with a slow device) and recorder_mutex_ around every recorder call.
// state_mutex_ comes last and is held only to read or change the recording state, never across an open, a
// close or a recorder call: is_recording() and the other queries never wait for a device or a worker. A
// start reserves itself under it (`starting_`) and opens with no state lock held; stop and cancel wait on
// `start_finished_` for a start in progress. preload_mutex_ is held while the preload thread is joined, and
// that thread takes recorder_mutex_.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_toolkit/audio_recorder.h"
#include "audio_toolkit/voice_activity_detector.h"
#include "base/event_emitter.h"
#include "base/result.h"
#include "managers/audio/delayed_tasks.h"
#include "platform/audio_host.h"
#include "settings/app_settings.h"

namespace velmar::audio {

// The samples of a stopped recording (mono, 16 kHz, padded to 1.25 s when shorter than a second) and the
// number of samples actually recorded.
using StoppedRecording = std::pair<std::vector<float>, std::size_t>;

using DetectorFactory = std::function<base::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>>()>;

// The recorder's detector: Silero (threshold 0.3) at `model_path`, smoothed with 15 frames of lead-in,
// 15 of hangover and an onset of 2. Errors: "Failed to resolve VAD path: {}" (the path's own error),
// "Failed to create SileroVad: {}".
DetectorFactory silero_detector(base::Result<std::filesystem::path> model_path);

struct RecordingManagerOptions {
  std::shared_ptr<platform::AudioHost> host;
  std::function<settings::AppSettings()> settings;
  DetectorFactory make_detector;
  std::shared_ptr<base::EventEmitter> events;  // "mic-level"
  std::shared_ptr<DelayedTasks> timer;         // the idle close; a TimerThread when absent
  audio_toolkit::RecorderTimeouts timeouts;
};

inline constexpr std::chrono::seconds kIdleCloseDelay{30};
inline constexpr const char* kAlreadyRecording = "Already recording";
inline constexpr const char* kRecorderNotAvailable = "Recorder not available";

class AudioRecordingManager : public std::enable_shared_from_this<AudioRecordingManager> {
 public:
  // In the always-open mode the stream is opened here; a failure is logged and leaves it closed.
  static base::Result<std::shared_ptr<AudioRecordingManager>> create(RecordingManagerOptions options);
  ~AudioRecordingManager();
  AudioRecordingManager(const AudioRecordingManager&) = delete;
  AudioRecordingManager& operator=(const AudioRecordingManager&) = delete;

  // "Already recording" while a recording runs, starts or a stop has not finished; the stream's own error
  // text when it cannot be opened ("No input device found", "Failed to open recorder: {}"...), with the
  // recorder's error kind (audio_toolkit::RecorderErrorKind; "No input device found" is of the denied kind
  // when the sound system refused to list the devices); "Recorder not available". No state lock is held
  // while the stream opens.
  base::Status try_start_recording(const std::string& binding_id);
  // Nothing unless a recording of exactly this binding runs.
  std::optional<StoppedRecording> stop_recording(const std::string& binding_id);
  // Any recording when no id is given; its samples are discarded.
  void cancel_recording(const std::optional<std::string>& binding_id);
  bool is_recording() const;
  bool is_recording_binding(const std::string& binding_id) const;
  std::optional<std::string> get_recording_binding() const;

  base::Status start_microphone_stream();
  void stop_microphone_stream();
  void schedule_idle_close();
  base::Status update_mode(bool on_demand);
  // The stored microphone choice changed: an open stream moves to it now, or after the running recording.
  base::Status update_selected_device();
  void reopen_after_sleep();
  base::Status start_mic_level_monitor();
  void stop_mic_level_monitor();
  void apply_mute();
  void remove_mute();
  // Builds the recorder (and loads the detector model) on a thread of its own, once.
  void preload_recorder();
  base::Status create_recorder();

  // At program exit: the output's mute as it was found, the stream closed and the idle-close timer stopped.
  void shutdown();

  // For tests and tools: whether the stream is open and whether the level monitor is on.
  bool stream_open() const;
  bool level_monitor_on() const;

 private:
  struct MuteRecord {
    std::string device_id;
    bool was_muted = false;
  };

  explicit AudioRecordingManager(RecordingManagerOptions options);
  settings::AppSettings settings() const;
  bool stream_usable() const;
  base::Status start_capture(bool on_demand);
  // Opens the stream unless it is open and alive; true when it opened it now, armed for a recording when
  // `recording` (the recording then holds the stream's first sample on). `_locked`: is_open_mutex_ held.
  base::Result<bool> open_stream(bool recording);
  base::Result<bool> open_stream_locked(bool recording);
  void close_stream_locked();
  // Closes the stream unless the generation moved on or a recording runs, starts or stops.
  bool close_if_idle(std::uint64_t generation, bool idle_timeout = false);
  bool busy_locked() const;
  void end_of_recording();
  void restore_mute_locked();

  RecordingManagerOptions options_;

  mutable std::mutex state_mutex_;
  std::optional<std::string> recording_binding_;  // Recording(binding) when present, else Idle
  bool stopping_ = false;                         // a stop or cancel has not finished yet
  bool starting_ = false;                         // a start is opening the stream
  std::condition_variable start_finished_;

  mutable std::mutex on_demand_mutex_;
  bool on_demand_ = true;

  mutable std::mutex recorder_mutex_;
  std::optional<audio_toolkit::AudioRecorder> recorder_;

  mutable std::mutex is_open_mutex_;
  bool is_open_ = false;

  mutable std::mutex capturing_mutex_;
  bool capturing_ = false;

  mutable std::mutex mute_mutex_;
  std::optional<MuteRecord> did_mute_;

  mutable std::mutex level_monitor_mutex_;
  bool level_monitor_ = false;

  std::atomic<std::uint64_t> stream_generation_{0};

  mutable std::mutex last_device_mutex_;
  std::optional<std::string> last_device_;

  std::atomic<bool> keep_device_after_sleep_{false};
  std::atomic<bool> device_change_pending_{false};

  std::mutex preload_mutex_;
  std::thread preload_;
};

}  // namespace velmar::audio
