/*
 * Plays the feedback sounds on one output stream that a dedicated thread opens, holds and closes.
 * ensure() starts the thread and waits on a ReadyChannel for a mixer or an error text; the thread
 * then sleeps on a StopChannel until stop_locked() wakes it and joins it.
 * play_on_feedback_output() calls ensure(), takes the mixer, decodes the file to the mixer's
 * format and waits until the sound has ended. ensure_lock_ puts opening and stopping in sequence,
 * while handle_lock_ is held only to read or swap running_, so mixer() and device_key() do not
 * wait behind a slow device.
 */
#include "dictation/audio_feedback_output.h"

#include <pthread.h>

#include <condition_variable>
#include <system_error>
#include <variant>

#include "audio_toolkit/sound_file.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "platform/watched_audio_host.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "shellkit/app_state.h"

namespace velmar::dictation {
namespace {

using Clock = std::chrono::steady_clock;
using MixerPtr = std::shared_ptr<audio_toolkit::SoundMixer>;

auto logger() { return base::log::get("velmar_lib::audio_feedback"); }

// Carries exactly one message from the output thread: the mixer or an error text. `abandoned` tells the
// thread nobody waits any more; `ended` that the thread is gone without a message.
struct ReadyChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::variant<MixerPtr, std::string>> message;
  // Set and read under `mutex`: a thread that finds it set publishes no mixer, and one that has
  // published is never abandoned, because ensure() gives up only while there is no message.
  bool abandoned = false;
  bool ended = false;
};

// A stop request that stays set, so one sent before the thread begins to wait is not lost.
struct StopChannel {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;

  void send() {
    {
      std::lock_guard guard(mutex);
      stop = true;
    }
    changed.notify_all();
  }
};

base::Result<OpenFeedbackOutput> open_device(platform::AudioHost& host, const platform::DeviceInfo& device) {
  auto config = host.default_output_config(device);
  if (!config) return base::err(config.error());
  auto mixer = std::make_shared<audio_toolkit::SoundMixer>(config.value().channels, config.value().sample_rate);
  platform::PlaybackCallbacks callbacks;
  callbacks.fill = [mixer](std::span<float> out) { mixer->mix(out); };
  // A failed stream plays nothing more: its sounds end now, and the next ensure() opens a new output.
  callbacks.error = [mixer](const std::string&) { mixer->close(); };
  auto stream = host.build_output_stream(device, config.value(), std::move(callbacks));
  if (!stream) return base::err(stream.error());
  if (auto playing = stream.value()->play(); !playing) return base::err(playing.error());
  return OpenFeedbackOutput{mixer, std::move(stream).value()};
}

base::Result<OpenFeedbackOutput> open_default(platform::AudioHost& host) {
  auto device = host.default_output_device();
  if (!device) return base::err("no default output device");
  return open_device(host, *device);
}

bool is_default_name(const std::string& name) { return output_device_key(name) == kDefaultOutputKey; }

// Owns the stream from opening to release; other threads get only the mixer. It shares ownership
// of the host and both channels, so it can outlast the ensure() call that started it.
void feedback_output_thread(std::shared_ptr<platform::AudioHost> host, base::OutsideCalls& calls,
                            std::optional<std::string> name, std::shared_ptr<ReadyChannel> ready,
                            std::shared_ptr<StopChannel> stop) {
  base::name_this_thread("audio-feedback");
  platform::WatchedAudioHost watched(std::move(host), calls);
  auto opened = open_feedback_output_device(watched, name);
  {
    std::lock_guard guard(ready->mutex);
    if (!opened) {
      ready->message = opened.error();
    } else if (!ready->abandoned) {
      ready->message = opened.value().mixer;
    }
  }
  ready->changed.notify_all();
  if (opened) {
    bool abandoned;
    {
      std::lock_guard guard(ready->mutex);
      abandoned = ready->abandoned;
    }
    // An output that opened after ensure() gave up is closed at once instead of waiting for a
    // stop.
    if (!abandoned) {
      std::unique_lock lock(stop->mutex);
      stop->changed.wait(lock, [&] { return stop->stop; });
    }
    // Closed before the stream is released, because after that no callback would come to carry the
    // remaining sounds to their end.
    opened.value().mixer->close();
    opened.value().stream.reset();  // releases the device
  }
  {
    std::lock_guard guard(ready->mutex);
    ready->ended = true;
  }
  ready->changed.notify_all();
}

}  // namespace

std::string output_device_key(const std::optional<std::string>& name) {
  if (!name) return kDefaultOutputKey;
  std::string key = *name;
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

base::Result<OpenFeedbackOutput> open_feedback_output_device(platform::AudioHost& host,
                                                             const std::optional<std::string>& name) {
  if (!name || is_default_name(*name)) {
    logger()->debug("Using default output device for audio feedback");
    return open_default(host);
  }
  auto devices = host.output_devices();
  if (!devices) return base::err(devices.error());
  for (const auto& device : devices.value()) {
    // Reached only when no earlier device matched: an unreadable name might be the wanted one, so
    // the open fails here rather than falling back to the default.
    if (!device.name) return base::err("the name of output device " + device.id + " cannot be read");
    if (*device.name == *name) {
      logger()->debug("Using output device '{}' for audio feedback", *name);
      return open_device(host, device);
    }
  }
  logger()->warn("Output device '{}' not found, using default device for audio feedback", *name);
  return open_default(host);
}

struct AudioFeedbackOutput::Running {
  std::shared_ptr<StopChannel> stop;
  base::WatchedThread thread;
  std::string key;
  MixerPtr mixer;
};

AudioFeedbackOutput::AudioFeedbackOutput(std::shared_ptr<platform::AudioHost> host,
                                         std::chrono::milliseconds open_timeout)
    : host_(std::move(host)), open_timeout_(open_timeout), strays_(open_timeout) {}

AudioFeedbackOutput::~AudioFeedbackOutput() { shutdown(); }

// The caller holds ensure_lock_. running_ is moved out under handle_lock_ and the join follows
// once that lock is released, so a reader sees no output at once instead of waiting for the device
// to close.
void AudioFeedbackOutput::stop_locked() {
  std::unique_ptr<Running> old;
  {
    std::lock_guard guard(handle_lock_);
    old = std::move(running_);
  }
  if (!old) return;
  old->stop->send();
  if (old->thread.joinable()) old->thread.join();
}

base::Status AudioFeedbackOutput::ensure(const std::optional<std::string>& device) {
  const std::string key = output_device_key(device);
  std::lock_guard serial(ensure_lock_);
  {
    std::lock_guard guard(handle_lock_);
    // An output whose stream failed is closed: it is opened anew rather than kept silent.
    if (running_ && running_->key == key && !running_->mixer->closed()) return base::ok_status();
  }
  // The old thread has ended and released its device before the new one opens. If the new open
  // fails, running_ stays empty and the next ensure() tries again.
  stop_locked();

  auto ready = std::make_shared<ReadyChannel>();
  auto stop = std::make_shared<StopChannel>();
  base::WatchedThread thread;
  try {
    // Captures copies and no `this`, because the thread may still be blocked in the sound system
    // after this object is gone.
    thread = base::WatchedThread([host = host_, device, ready, stop](base::OutsideCalls& calls) {
      feedback_output_thread(host, calls, device, ready, stop);
    });
  } catch (const std::system_error& e) {
    return base::err(e.what());
  }

  std::unique_lock lock(ready->mutex);
  bool settled = ready->changed.wait_for(lock, open_timeout_, [&] { return ready->message || ready->ended; });
  if (!settled) {
    // The device hangs while opening: give up on it without waiting; its thread closes it once it opens,
    // and is joined then or at shutdown.
    ready->abandoned = true;
    // Released first, since the thread needs this mutex to see `abandoned` and end.
    lock.unlock();
    stop->send();
    strays_.adopt(std::move(thread));
    return base::err(kOutputNotAvailable);
  }
  if (!ready->message) {
    lock.unlock();
    thread.join();
    return base::err(kOutputThreadExited);
  }
  auto message = std::move(*ready->message);
  // The thread still takes this mutex to set `ended`, so a join with the lock held might never
  // return.
  lock.unlock();
  if (auto* error = std::get_if<std::string>(&message)) {
    thread.join();  // it ends right after its message
    return base::err(*error);
  }
  logger()->debug("Audio feedback output opened for device '{}'", key);
  auto running = std::make_unique<Running>();
  running->stop = stop;
  running->thread = std::move(thread);
  // The key names the wanted device even when the open fell back to the default, so later sounds
  // for that name reuse this output.
  running->key = key;
  running->mixer = std::get<MixerPtr>(message);
  std::lock_guard guard(handle_lock_);
  running_ = std::move(running);
  return base::ok_status();
}

std::shared_ptr<audio_toolkit::SoundMixer> AudioFeedbackOutput::mixer() const {
  std::lock_guard guard(handle_lock_);
  return running_ ? running_->mixer : nullptr;
}

std::optional<std::string> AudioFeedbackOutput::device_key() const {
  std::lock_guard guard(handle_lock_);
  if (!running_) return std::nullopt;
  return running_->key;
}

void AudioFeedbackOutput::shutdown() {
  std::lock_guard serial(ensure_lock_);
  stop_locked();
  if (auto let_go = strays_.settle(open_timeout_))
    logger()->warn("{} audio feedback output opening(s) still blocked in the sound system at shutdown", let_go);
}

FeedbackPlayback FeedbackPlayback::from(shellkit::AppState& state) {
  return {state.try_get<settings::SettingsStore>(), state.try_get<AudioFeedbackOutput>(),
          state.try_get<platform::AudioHost>()};
}

// Blocks the calling thread until the sound ends. Without a store it plays at volume 1.0 on the
// default device; without a shared output it opens a stream for this sound alone.
base::Status play_on_feedback_output(const FeedbackPlayback& playback, const std::filesystem::path& path) {
  float volume = 1.0f;
  std::optional<std::string> device;
  if (playback.store) {
    auto settings = settings::get_settings(*playback.store);
    volume = settings.audio_feedback_volume;
    device = settings.selected_output_device;
  }
  MixerPtr mixer;
  std::optional<OpenFeedbackOutput> one_off;
  if (playback.output) {
    if (auto ensured = playback.output->ensure(device); !ensured) return ensured;
    mixer = playback.output->mixer();
    // Another thread may have stopped the output since ensure() returned.
    if (!mixer) return base::err(kOutputNotAvailable);
  } else {
    logger()->warn("AudioFeedbackOutput not in app state; opening a one-off output stream");
    if (!playback.host) return base::err("no sound system");
    auto opened = open_feedback_output_device(*playback.host, device);
    if (!opened) return base::err(opened.error());
    mixer = opened.value().mixer;
    // Keeps the stream open until this function returns; the mixer alone would play nothing.
    one_off = std::move(opened).value();
  }

  auto samples = audio_toolkit::decode_sound_file(path, mixer->channels(), mixer->sample_rate());
  if (!samples) return base::err(samples.error());
  // Measured before the samples are moved away. The count covers all channels: 96000 samples at 2
  // channels and 48000 Hz give 1000 ms, so the wait below gives up after 6 s.
  const auto length = std::chrono::milliseconds(
      static_cast<long long>(1000.0 * samples.value().size() / mixer->channels() / mixer->sample_rate()));
  auto source = mixer->add(std::move(samples).value(), volume);
  if (!source) return base::err(source.error());
  // An output that stops asking for samples must not hold the caller forever.
  if (!source.value()->wait(length + std::chrono::seconds(5))) return base::err("the sound did not finish playing");
  if (source.value()->cut_off()) return base::err(kOutputNotAvailable);
  return base::ok_status();
}

// A failure is only logged, because play_on_feedback_output() calls ensure() itself and so tries
// again.
void prewarm_feedback_output(AudioFeedbackOutput& output, const std::optional<std::string>& device) {
  auto started = Clock::now();
  auto ensured = output.ensure(device);
  auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (ensured)
    logger()->info("Audio feedback output stream ready in {:.3}ms", elapsed);
  else
    logger()->warn("Audio feedback output prewarm failed in {:.3}ms: {}", elapsed, ensured.error());
}

void prewarm_selected_feedback_output(const FeedbackPlayback& playback) {
  if (!playback.output) return;
  std::optional<std::string> device;
  if (playback.store) device = settings::get_settings(*playback.store).selected_output_device;
  prewarm_feedback_output(*playback.output, device);
}

}  // namespace velmar::dictation
