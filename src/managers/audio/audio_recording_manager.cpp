/*
 * Runs the microphone stream and the single recording that may use it. In on-demand mode a
 * recording opens the stream; otherwise it is meant to stay open. A recording goes from
 * try_start_recording() to stop_recording() or cancel_recording(), and end_of_recording() then
 * settles what becomes of the stream. Where locks nest, is_open_mutex_ comes first, then
 * mute_mutex_, recorder_mutex_ and last the capturing or device lock; state_mutex_ may be taken
 * under is_open_mutex_, not the other way round. Delayed closes carry a stream_generation_ value
 * and lapse once it has moved on.
 */
#include "managers/audio/audio_recording_manager.h"

#include "audio_toolkit/audio_visualiser.h"
#include "audio_toolkit/input_devices.h"
#include "audio_toolkit/silero_vad.h"
#include "audio_toolkit/smoothed_vad.h"
#include "base/log.h"
#include "base/thread_name.h"

namespace velmar::audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kShortRecording = 16000;  // under one second
constexpr std::size_t kPaddedLength = 20000;    // 1.25 s
constexpr float kSileroThreshold = 0.3f;

auto manager_log() { return base::log::get("velmar_lib::managers::audio"); }

std::string duration_text(Clock::duration elapsed) {
  return std::to_string(std::chrono::duration<double, std::milli>(elapsed).count()) + "ms";
}

}  // namespace

// The path is captured with its error, which shows only when the factory runs. The factory can run
// more than once: create_recorder() calls it again after a failure.
DetectorFactory silero_detector(base::Result<std::filesystem::path> model_path) {
  return [model_path]() -> base::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
    if (!model_path) return base::err("Failed to resolve VAD path: " + model_path.error());
    auto silero = audio_toolkit::SileroVad::create(model_path.value(), kSileroThreshold);
    if (!silero) return base::err("Failed to create SileroVad: " + silero.error());
    return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(
        std::make_unique<audio_toolkit::SmoothedVad>(std::move(silero).value(), 15, 15, 2));
  };
}

// A timer is made when none is given, so the later uses of options_.timer need no check.
AudioRecordingManager::AudioRecordingManager(RecordingManagerOptions options) : options_(std::move(options)) {
  if (!options_.timer) options_.timer = std::make_shared<TimerThread>();
}

base::Result<std::shared_ptr<AudioRecordingManager>> AudioRecordingManager::create(RecordingManagerOptions options) {
  if (!options.host || !options.settings || !options.make_detector)
    return base::err("the recording manager needs an audio host, the settings and a detector");
  // The manager has to be owned by a shared_ptr: schedule_idle_close() relies on weak_from_this(),
  // and without an owner its delayed close would find nothing to lock.
  std::shared_ptr<AudioRecordingManager> manager(new AudioRecordingManager(std::move(options)));
  manager->on_demand_ = !manager->settings().always_on_microphone;
  if (!manager->on_demand_) {
    // The program starts without a microphone too; the first recording tries again.
    if (auto opened = manager->start_microphone_stream(); !opened)
      manager_log()->warn("Microphone not opened at start: {}", opened.error());
  }
  return manager;
}

AudioRecordingManager::~AudioRecordingManager() {
  {
    std::lock_guard guard(preload_mutex_);
    // The preload thread works on this object and must end before the members go. It does not take
    // preload_mutex_, so joining under that lock cannot block it.
    if (preload_.joinable()) preload_.join();
  }
  shutdown();
}

settings::AppSettings AudioRecordingManager::settings() const { return options_.settings(); }

bool AudioRecordingManager::stream_open() const {
  std::lock_guard guard(is_open_mutex_);
  return is_open_;
}

bool AudioRecordingManager::level_monitor_on() const {
  std::lock_guard guard(level_monitor_mutex_);
  return level_monitor_;
}

// Open and its worker still capturing.
bool AudioRecordingManager::stream_usable() const {
  // The two locks are taken one after the other, so the worker may die just after the answer;
  // start_capture() therefore retries a failed start.
  if (!stream_open()) return false;
  std::lock_guard guard(recorder_mutex_);
  return recorder_ && recorder_->worker_alive();
}

// Builds the recorder once and keeps it across closes of the stream. The lock is held while the
// detector is made, so a preload and a first recording cannot both build one: the later caller
// waits and finds it ready. A failure leaves recorder_ empty for the next call to try again.
base::Status AudioRecordingManager::create_recorder() {
  std::lock_guard guard(recorder_mutex_);
  if (recorder_) return base::ok_status();
  auto detector = options_.make_detector();
  if (!detector) return base::err(detector.error());
  // The level callback holds its own copy of `events` and not `this`, so it takes none of the
  // manager's locks.
  auto events = options_.events;
  recorder_.emplace(audio_toolkit::AudioRecorder(options_.host, options_.timeouts)
                        .with_vad(std::move(detector).value())
                        .with_level_callback([events](std::vector<float> levels) {
                          if (events) audio_toolkit::emit_levels(*events, levels);
                        }));
  return base::ok_status();
}

base::Status AudioRecordingManager::start_microphone_stream() {
  auto opened = open_stream(false);
  if (!opened) return opened.failure();
  return base::ok_status();
}

// The value tells whether recording is already under way: true only when this call opened the
// stream with `recording` set. A stream that was open before gives false, and the caller then has
// to start the recorder itself.
base::Result<bool> AudioRecordingManager::open_stream(bool recording) {
  std::lock_guard open_guard(is_open_mutex_);
  return open_stream_locked(recording);
}

// The caller holds is_open_mutex_. update_selected_device() uses this form to close and reopen
// under one lock.
base::Result<bool> AudioRecordingManager::open_stream_locked(bool recording) {
  if (is_open_) {
    std::lock_guard guard(recorder_mutex_);
    if (recorder_ && recorder_->worker_alive()) {
      manager_log()->debug("Microphone stream already active");
      return false;
    }
    // The worker has died: the open below closes it and starts over.
    is_open_ = false;
  }
  auto began = Clock::now();
  std::lock_guard mute_guard(mute_mutex_);
  auto s = settings();

  // Empty means the default device. A microphone selected in the settings comes before the one
  // kept after sleep; if the selected one is not in the list, the choice falls to the default and
  // not to the last device.
  std::optional<platform::DeviceInfo> chosen;
  auto entries = audio_toolkit::list_input_devices(*options_.host);
  if (!entries) {
    manager_log()->debug("Failed to list devices, using default: {}", entries.error());
  } else if (s.selected_microphone) {
    if (auto found = audio_toolkit::find_input_device(entries.value(), *s.selected_microphone)) chosen = found->device;
  } else if (keep_device_after_sleep_.load()) {
    std::optional<std::string> last;
    {
      std::lock_guard guard(last_device_mutex_);
      last = last_device_;
    }
    if (last) {
      if (auto found = audio_toolkit::find_input_device(entries.value(), *last)) {
        manager_log()->info("Keeping microphone '{}' after sleep instead of the new system default", *last);
        chosen = found->device;
      }
    }
  }
  if (!chosen) {
    // Before the default is tried, a second listing tells a refused or empty sound system from a
    // usable one. A listing that fails for any other reason is reported like an empty one.
    auto again = audio_toolkit::list_input_devices(*options_.host);
    // A sound system that refuses this program says so in the kind; the text stays the one users know.
    if (!again && again.failure().kind == platform::kAudioAccessDenied)
      return base::err(audio_toolkit::kNoInputDeviceFound, audio_toolkit::kPermissionDenied);
    if (!again || again.value().empty())
      return base::err(audio_toolkit::kNoInputDeviceFound, audio_toolkit::kNoInputDevice);
  }

  // Runs before the block below because it takes recorder_mutex_ itself.
  if (auto created = create_recorder(); !created) return base::err(created.error());
  {
    std::lock_guard guard(recorder_mutex_);
    if (auto opened = recorder_->open(chosen, recording); !opened)
      return base::Error{"Failed to open recorder: " + opened.error(), opened.failure().kind};
    // Remembers the device really opened, also when it was the default, for the reopening after
    // sleep. A device without a name leaves the earlier entry.
    if (const auto& device = recorder_->device(); device && device->name) {
      std::lock_guard last_guard(last_device_mutex_);
      last_device_ = device->name;
    }
  }
  // Set only here, so a failed open leaves the stream marked closed and the next attempt starts
  // over.
  is_open_ = true;
  manager_log()->info("Microphone stream initialized in {}", duration_text(Clock::now() - began));
  return recording;
}

void AudioRecordingManager::stop_microphone_stream() {
  std::lock_guard open_guard(is_open_mutex_);
  close_stream_locked();
}

// The caller holds is_open_mutex_. A recording still capturing is stopped and its samples are
// dropped.
void AudioRecordingManager::close_stream_locked() {
  if (!is_open_) return;
  {
    std::lock_guard mute_guard(mute_mutex_);
    // Done before the recorder is touched, so the output comes back even when there is no
    // recorder.
    restore_mute_locked();
    std::lock_guard guard(recorder_mutex_);
    if (recorder_) {
      bool was_capturing;
      {
        std::lock_guard capture_guard(capturing_mutex_);
        was_capturing = capturing_;
      }
      if (was_capturing) {
        (void)recorder_->stop();
        std::lock_guard capture_guard(capturing_mutex_);
        capturing_ = false;
      }
      // Only the stream is closed; recorder_ stays with its detector, so the next open need not
      // load the model again.
      recorder_->close();
    }
  }
  is_open_ = false;
  manager_log()->debug("Microphone stream stopped");
}

// Returns true when nothing stood against closing, even if the stream was closed already, and
// false when a newer event or a recording keeps it.
bool AudioRecordingManager::close_if_idle(std::uint64_t generation, bool idle_timeout) {
  std::lock_guard open_guard(is_open_mutex_);
  {
    // A start reserves itself and bumps the generation under this lock before it opens anything, so a
    // start either is seen here or opens the stream again after this close.
    std::lock_guard state_guard(state_mutex_);
    // If a close was scheduled with generation 5 and a start has since made it 6, the close lapses
    // here.
    if (stream_generation_.load() != generation || busy_locked()) return false;
  }
  if (idle_timeout && is_open_)
    manager_log()->info("Closing idle microphone stream after {}s", kIdleCloseDelay.count());
  close_stream_locked();
  return true;
}

// The caller holds state_mutex_. A recording counts as busy from its reservation to the end of its
// clean-up, not only while it has a binding.
bool AudioRecordingManager::busy_locked() const { return recording_binding_ || stopping_ || starting_; }

base::Status AudioRecordingManager::try_start_recording(const std::string& binding_id) {
  bool on_demand;
  {
    std::lock_guard guard(on_demand_mutex_);
    on_demand = on_demand_;
  }
  {
    std::lock_guard state_guard(state_mutex_);
    // A stop that has not finished still owns the recorder.
    if (recording_binding_ || stopping_ || starting_) return base::err(kAlreadyRecording);
    // Reserves the recorder while the lock is released for the opening: another start is refused,
    // and a stop or cancel waits until this one has finished.
    starting_ = true;
    // Under the state lock, so that an idle close deciding under it sees this start.
    if (on_demand) ++stream_generation_;
  }
  auto started = start_capture(on_demand);
  std::lock_guard state_guard(state_mutex_);
  // Cleared under the same lock that sets the binding, so a waiting stop finds either the running
  // recording or, after a failed start, none.
  starting_ = false;
  if (started) recording_binding_ = binding_id;
  // Needed after a failure too, or a stop waiting for this start would not wake.
  start_finished_.notify_all();
  if (!started) return started;
  manager_log()->debug("Recording started for binding {}", binding_id);
  return base::ok_status();
}

// The stream opened (when it must be) and the recorder capturing, with no state lock held: the open may
// take seconds, and is_recording() must answer meanwhile.
base::Status AudioRecordingManager::start_capture(bool on_demand) {
  bool armed = false;
  // In either mode a closed or dead stream is opened here: a recording never starts capturing nothing.
  if (on_demand || !stream_usable()) {
    auto opened = open_stream(true);
    if (!opened) {
      manager_log()->error("Failed to open microphone stream: {}", opened.error());
      return opened.failure();
    }
    // False when the stream was already open, kept by a lazy close or by the level monitor; the
    // recorder then still has to be started below.
    armed = opened.value();
  }
  auto start = [&]() -> base::Status {
    std::lock_guard guard(recorder_mutex_);
    if (!recorder_) return base::err(kRecorderNotAvailable);
    return recorder_->start();
  };
  // A stream opened for this recording already records from its first sample.
  if (!armed) {
    if (auto started = start(); !started) {
      // Once more on a fresh stream: the worker may have died since the check.
      manager_log()->warn("Recorder start failed ({}), reopening the microphone", started.error());
      stop_microphone_stream();
      auto reopened = open_stream(true);
      // If another caller reopened the stream in between, open_stream() gives false and the
      // recorder is started by hand once more. A second failure ends the attempt.
      if (!reopened || (!reopened.value() && !start())) return base::err(kRecorderNotAvailable);
    }
  }
  // Set once the recorder records; close_stream_locked() reads it to decide whether a stop() is
  // due before the close.
  std::lock_guard guard(capturing_mutex_);
  capturing_ = true;
  return base::ok_status();
}

// The stream after a recording (stop or cancel): a device change waiting for the recording applies now;
// otherwise the on-demand stream closes at once or after the idle delay.
void AudioRecordingManager::end_of_recording() {
  bool on_demand;
  {
    std::lock_guard guard(on_demand_mutex_);
    on_demand = on_demand_;
  }
  // The exchange takes the pending change once, so the next recording's end does not reopen the
  // stream again.
  if (device_change_pending_.exchange(false)) {
    ++stream_generation_;
    stop_microphone_stream();
    // In on-demand mode nothing is reopened, as the next recording opens the new device itself.
    if (!on_demand) {
      if (auto reopened = start_microphone_stream(); !reopened)
        manager_log()->error("Failed to open the newly selected microphone: {}", reopened.error());
    }
  } else if (on_demand) {
    if (settings().lazy_stream_close)
      schedule_idle_close();
    else
      stop_microphone_stream();
  }
  // Cleared last: until here new starts are refused, since one let in earlier could have its
  // stream closed by the steps above.
  std::lock_guard state_guard(state_mutex_);
  stopping_ = false;
}

std::optional<StoppedRecording> AudioRecordingManager::stop_recording(const std::string& binding_id) {
  {
    std::unique_lock state_guard(state_mutex_);
    // A stop that arrives while the microphone is still opening waits for the start and then ends
    // it, instead of finding no recording and being lost.
    start_finished_.wait(state_guard, [this] { return !starting_; });
    if (!recording_binding_ || *recording_binding_ != binding_id) return std::nullopt;
    // The binding gives way to stopping_ under one lock, so no start can slip in between.
    recording_binding_.reset();
    stopping_ = true;
  }
  auto extra = settings().extra_recording_buffer_ms;
  if (extra > 0) {
    manager_log()->debug("Extra recording buffer: sleeping {}ms before stopping", extra);
    // Capturing goes on during this sleep and no lock is held. is_recording() already answers
    // false, yet a new start is still refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(extra));
  }
  // Stays empty when the recorder is missing or its stop() fails; the caller then gets a recording
  // of length 0, while nullopt means that the binding was not recording.
  std::vector<float> samples;
  {
    std::lock_guard guard(recorder_mutex_);
    if (!recorder_) {
      manager_log()->error("Recorder not available");
    } else if (auto stopped = recorder_->stop(); !stopped) {
      manager_log()->error("stop() failed: {}", stopped.error());
    } else {
      samples = std::move(stopped).value();
    }
  }
  {
    // Cleared before end_of_recording(), whose close would otherwise call stop() a second time.
    std::lock_guard guard(capturing_mutex_);
    capturing_ = false;
  }
  end_of_recording();
  const std::size_t recorded = samples.size();
  // A recording of 8000 samples grows to 20000 with silence at its end; one of 16000 or more, or
  // an empty one, is left alone. `recorded` was read before and keeps the true length.
  if (recorded >= 1 && recorded < kShortRecording) samples.resize(kPaddedLength, 0.0f);
  return StoppedRecording{std::move(samples), recorded};
}

void AudioRecordingManager::cancel_recording(const std::optional<std::string>& binding_id) {
  {
    std::unique_lock state_guard(state_mutex_);
    start_finished_.wait(state_guard, [this] { return !starting_; });
    // Without an id whichever recording runs is cancelled; with one, only its own. Unlike a stop,
    // a cancel skips the extra buffer and drops the samples.
    if (!recording_binding_ || (binding_id && *binding_id != *recording_binding_)) return;
    recording_binding_.reset();
    stopping_ = true;
  }
  {
    std::lock_guard guard(recorder_mutex_);
    if (recorder_) (void)recorder_->stop();
  }
  {
    std::lock_guard guard(capturing_mutex_);
    capturing_ = false;
  }
  end_of_recording();
}

void AudioRecordingManager::schedule_idle_close() {
  // The new value also makes any close scheduled earlier lapse, so the delay counts from the
  // latest recording.
  const auto generation = ++stream_generation_;
  std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
  // The timer holds only a weak pointer, so a waiting close does not keep the manager alive.
  options_.timer->schedule(kIdleCloseDelay, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    (void)self->close_if_idle(generation, true);
  });
}

base::Status AudioRecordingManager::update_mode(bool on_demand) {
  bool current;
  {
    std::lock_guard guard(on_demand_mutex_);
    current = on_demand_;
  }
  if (current && !on_demand) {
    // Makes a waiting idle close lapse; it would otherwise shut the stream that is now to stay
    // open.
    ++stream_generation_;
    if (auto opened = start_microphone_stream(); !opened) return opened;
  } else if (!current && on_demand) {
    // During a recording the stream stays open; the recording's end closes it.
    (void)close_if_idle(++stream_generation_);
  }
  // Changed last, so a failed open above leaves the old mode in force.
  std::lock_guard guard(on_demand_mutex_);
  on_demand_ = on_demand;
  return base::ok_status();
}

base::Status AudioRecordingManager::update_selected_device() {
  // An explicit choice ends the preference for the device used before sleep.
  keep_device_after_sleep_.store(false);
  // Held over both the close and the reopening, so no other caller can open the stream in between.
  std::lock_guard open_guard(is_open_mutex_);
  {
    std::lock_guard state_guard(state_mutex_);
    // The running recording keeps its microphone; the next one uses the new choice. A start on an open stream
    // keeps it too; a start that still has to open waits for this lock and then reads the new choice itself.
    if (recording_binding_ || stopping_ || starting_) {
      if (is_open_) device_change_pending_.store(true);
      return base::ok_status();
    }
    // A closed stream needs nothing, as the next open reads the settings anew.
    if (!is_open_) return base::ok_status();
    ++stream_generation_;
  }
  close_stream_locked();
  auto reopened = open_stream_locked(false);
  if (!reopened) return reopened.failure();
  return base::ok_status();
}

void AudioRecordingManager::reopen_after_sleep() {
  // From here on, with no microphone selected in the settings, an open looks for the last device
  // by name before it takes the default.
  keep_device_after_sleep_.store(true);
  ++stream_generation_;
  stop_microphone_stream();
  bool on_demand;
  {
    std::lock_guard guard(on_demand_mutex_);
    on_demand = on_demand_;
  }
  if (on_demand) return;
  if (auto opened = start_microphone_stream(); !opened)
    manager_log()->error("Failed to reopen microphone after sleep: {}", opened.error());
}

base::Status AudioRecordingManager::start_mic_level_monitor() {
  // During a recording nothing changes, not even the monitor flag. Otherwise the flag is set, and
  // in on-demand mode a stream is opened without recording if none is usable.
  if (is_recording()) return base::ok_status();
  {
    std::lock_guard guard(level_monitor_mutex_);
    if (level_monitor_) return base::ok_status();
    level_monitor_ = true;
  }
  {
    std::lock_guard guard(on_demand_mutex_);
    if (!on_demand_) return base::ok_status();
  }
  if (stream_usable()) return base::ok_status();
  ++stream_generation_;
  return start_microphone_stream();
}

void AudioRecordingManager::stop_mic_level_monitor() {
  {
    std::lock_guard guard(level_monitor_mutex_);
    // A stop without a running monitor ends here, so it cannot close a stream that a lazy close is
    // keeping.
    if (!level_monitor_) return;
    level_monitor_ = false;
  }
  {
    std::lock_guard guard(on_demand_mutex_);
    if (!on_demand_) return;
  }
  // A recording keeps the stream; its own end closes it.
  (void)close_if_idle(++stream_generation_);
}

void AudioRecordingManager::apply_mute() {
  if (!settings().mute_while_recording) return;
  std::lock_guard open_guard(is_open_mutex_);
  std::lock_guard mute_guard(mute_mutex_);
  // Muting needs an open stream, whose close restores the output. A second call must not record
  // again: it would find the output muted by the first and take that for the original state.
  if (!is_open_ || did_mute_) return;
  auto output = options_.host->default_output_mute();
  if (!output) {
    manager_log()->warn("Output not muted: {}", output.error());
    return;
  }
  // Remembered as found, so that the end of the recording restores exactly this.
  did_mute_ = MuteRecord{output.value().device_id, output.value().muted};
  // An output found muted is recorded but not touched, and restore_mute_locked() then leaves it
  // muted.
  if (!output.value().muted) {
    if (auto muted = options_.host->set_output_mute(output.value().device_id, true); !muted)
      manager_log()->warn("Output not muted: {}", muted.error());
  }
  manager_log()->debug("Mute applied");
}

// The caller holds mute_mutex_. The recorded device is restored even if the default output has
// changed since; a failure is logged and not tried again, as the record is cleared either way.
void AudioRecordingManager::restore_mute_locked() {
  if (!did_mute_) return;
  if (!did_mute_->was_muted) {
    if (auto restored = options_.host->set_output_mute(did_mute_->device_id, false); !restored)
      manager_log()->warn("Output not unmuted: {}", restored.error());
  }
  did_mute_.reset();
}

void AudioRecordingManager::remove_mute() {
  std::lock_guard mute_guard(mute_mutex_);
  if (!did_mute_) return;
  restore_mute_locked();
  manager_log()->debug("Mute removed");
}

void AudioRecordingManager::preload_recorder() {
  {
    std::lock_guard guard(recorder_mutex_);
    if (recorder_) return;
  }
  std::lock_guard guard(preload_mutex_);
  // A finished thread stays joinable until the destructor joins it, so there is at most one
  // preload per manager. After a failed one, the next open builds the recorder.
  if (preload_.joinable()) return;
  // Joined by the destructor, so the thread may use the manager without owning it.
  preload_ = std::thread([this] {
    base::name_this_thread("vad-preload");
    auto began = Clock::now();
    if (auto created = create_recorder(); !created)
      manager_log()->debug("VAD background preload failed: {}", created.error());
    else
      manager_log()->debug("VAD preloaded in {}", duration_text(Clock::now() - began));
  });
}

void AudioRecordingManager::shutdown() {
  // Not covered by the close below, which returns early without touching the mute when no stream
  // is open.
  remove_mute();
  stop_microphone_stream();
  options_.timer->stop();  // the stream is closed: no idle close is left to run
}

// False while a start is still opening the microphone, and again as soon as a stop or cancel has
// taken the binding.
bool AudioRecordingManager::is_recording() const {
  std::lock_guard guard(state_mutex_);
  return recording_binding_.has_value();
}

bool AudioRecordingManager::is_recording_binding(const std::string& binding_id) const {
  std::lock_guard guard(state_mutex_);
  return recording_binding_ && *recording_binding_ == binding_id;
}

std::optional<std::string> AudioRecordingManager::get_recording_binding() const {
  std::lock_guard guard(state_mutex_);
  return recording_binding_;
}

}  // namespace velmar::audio
