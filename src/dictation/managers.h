#pragma once
// What the dictation flow asks of the recording and transcription managers, and the managers it is handed at
// wiring time. The method names and meanings are the managers' own.
#include "base/result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace base {
class EventEmitter;
}

namespace shellkit {
class Runtime;
}

namespace velmar::history {
class HistoryManager;
}

namespace velmar::settings {
class SettingsStore;
}

namespace velmar::dictation {

struct DictationEnvironment;
class OverlayControl;
class TrayControl;
class FeedbackSounds;
class ShortcutControl;
class MuteGate;
class PostProcessor;

// A stopped recording: 16 kHz mono samples (a non-empty recording shorter than one second arrives padded
// with silence to 20,000 samples) and the number of samples captured before that padding.
struct StoppedRecording {
  std::vector<float> samples;
  std::size_t recorded_count = 0;
};

class RecordingControl {
 public:
  virtual ~RecordingControl() = default;
  // Fails with "Already recording", "Recorder not available" or the microphone's error text.
  virtual base::Status try_start_recording(const std::string& binding_id) = 0;
  // Nothing when no recording runs under `binding_id`.
  virtual std::optional<StoppedRecording> stop_recording(const std::string& binding_id) = 0;
  // Discards the running recording (only when it is `binding_id`'s, when one is given).
  virtual void cancel_recording(const std::optional<std::string>& binding_id) = 0;
  virtual bool is_recording() = 0;
  virtual bool is_recording_binding(const std::string& binding_id) = 0;
  virtual std::optional<std::string> get_recording_binding() = 0;
  // Mutes the default output when the setting asks for it and the stream is open; remove_mute lifts a mute
  // that was applied.
  virtual void apply_mute() = 0;
  virtual void remove_mute() = 0;
  virtual void reopen_after_sleep() = 0;
};

class TranscriptionControl {
 public:
  virtual ~TranscriptionControl() = default;
  using Progress = std::function<void(std::uint8_t percent)>;
  // Returns at once; loads the selected model in the background unless one is loaded or loading.
  virtual void initiate_model_load() = 0;
  // The cleaned text; waits for a load in progress; "Model is not loaded for transcription." without one.
  virtual base::Result<std::string> transcribe(std::vector<float> samples, std::optional<Progress> progress) = 0;
  virtual bool is_model_loaded() = 0;
  virtual base::Status unload_model() = 0;
  // Unloads the model when the unload setting is "immediately"; `context` names the caller in the log.
  virtual void maybe_unload_immediately(const std::string& context) = 0;
};

// The dictations that began recording so far. A dictation's paste may run after the next one has begun; it
// gives the overlay and tray back only while no later one has begun, which then shows its own state and gives
// them back at its own end.
class DictationCounter {
 public:
  // A recording began.
  void begin() { latest_.fetch_add(1); }
  std::uint64_t latest() const { return latest_.load(); }

 private:
  std::atomic<std::uint64_t> latest_{0};
};

// What a dictation works with, handed to the coordinator, the actions and the task when the application wires
// the flow. The flow looks nothing up by itself.
struct DictationManagers {
  std::shared_ptr<RecordingControl> recorder;
  std::shared_ptr<TranscriptionControl> transcription;
  std::shared_ptr<history::HistoryManager> history;
  // Where a dictation's second half and its blocking steps run.
  std::shared_ptr<shellkit::Runtime> runtime;
  // The clock, waits, threads and paste queue of the flow.
  std::shared_ptr<const DictationEnvironment> environment;
  // Read at each step, so that a changed setting counts from the next one.
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<base::EventEmitter> events;
  std::shared_ptr<OverlayControl> overlay;
  std::shared_ptr<TrayControl> tray;
  std::shared_ptr<FeedbackSounds> sounds;
  std::shared_ptr<ShortcutControl> shortcuts;
  // The output mute of the running recording.
  std::shared_ptr<MuteGate> mute_gate;
  std::shared_ptr<DictationCounter> counter;
  // Optional: without one the text passes unchanged.
  std::shared_ptr<PostProcessor> post_processor;
  // Optional: what the coordinator is told when a recording is cancelled (whether one was running) and when a
  // dictation task has ended. The coordinator sets both on the managers it is handed.
  std::function<void(bool recording_was_active)> cancelled;
  std::function<void()> processing_finished;
};

// Every required one present, or an error naming the first that is missing ("the recording manager is not
// registered").
base::Status check_dictation_managers(const DictationManagers& managers);

}  // namespace velmar::dictation
