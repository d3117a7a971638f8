#include "audio_toolkit/audio_recorder.h"

#include <algorithm>
#include <system_error>

#include "audio_toolkit/recorder_worker.h"
#include "base/stray_threads.h"
#include "base/thread_name.h"
#include "platform/watched_audio_host.h"

namespace velmar::audio_toolkit {

struct AudioRecorder::Parts {
  Parts(std::shared_ptr<platform::AudioHost> audio_host, RecorderTimeouts limits)
      : host(std::move(audio_host)), timeouts(limits), strays(limits.open) {}

  std::shared_ptr<platform::AudioHost> host;
  RecorderTimeouts timeouts;
  std::shared_ptr<Worker> worker;
  base::WatchedThread thread;
  std::optional<platform::DeviceInfo> device;
  std::shared_ptr<DetectorSlot> detector;
  std::shared_ptr<LevelCallback> levels;
  base::StrayThreads strays;  // workers given up on while their stream opened
};

AudioRecorder::AudioRecorder(std::shared_ptr<platform::AudioHost> host, RecorderTimeouts timeouts)
    : parts_(std::make_unique<Parts>(std::move(host), timeouts)) {}

AudioRecorder::~AudioRecorder() {
  if (parts_) close();
}

AudioRecorder::AudioRecorder(AudioRecorder&&) noexcept = default;
AudioRecorder& AudioRecorder::operator=(AudioRecorder&& other) noexcept {
  if (this != &other) {
    if (parts_) close();
    parts_ = std::move(other.parts_);
  }
  return *this;
}

AudioRecorder AudioRecorder::with_vad(std::unique_ptr<VoiceActivityDetector> detector) && {
  parts_->detector = std::make_shared<DetectorSlot>();
  parts_->detector->detector = std::move(detector);
  return std::move(*this);
}

AudioRecorder AudioRecorder::with_level_callback(LevelCallback callback) && {
  parts_->levels = std::make_shared<LevelCallback>(std::move(callback));
  return std::move(*this);
}

bool AudioRecorder::is_open() const { return parts_->worker != nullptr; }

bool AudioRecorder::worker_alive() const { return parts_->worker && !parts_->worker->failed.load(); }

const std::optional<platform::DeviceInfo>& AudioRecorder::device() const { return parts_->device; }

base::Status AudioRecorder::open(std::optional<platform::DeviceInfo> device, bool recording) {
  auto& p = *parts_;
  if (p.worker) {
    if (worker_alive()) return base::ok_status();
    // Its stream has failed: start over on a new stream.
    close();
  }
  if (!device) device = p.host->default_input_device();
  if (!device) return base::err(kNoInputDeviceFound, kNoInputDevice);

  auto worker = std::make_shared<Worker>();
  // Waiting before the stream's first block, so no block is handled outside the recording.
  if (recording) worker->commands.push_back({RecorderCommand::Kind::start, nullptr, 0});
  base::WatchedThread thread;
  try {
    thread = base::WatchedThread([worker, host = p.host, device = *device, detector = p.detector, levels = p.levels,
                                  timeouts = p.timeouts](base::OutsideCalls& calls) {
      base::name_this_thread("recorder");
      recorder_worker(worker, std::make_shared<platform::WatchedAudioHost>(host, calls), device, detector, levels,
                      timeouts);
    });
  } catch (const std::system_error& e) {
    return base::err(std::string("Failed to initialize microphone worker: ") + e.what());
  }
  std::optional<base::Status> init;
  {
    std::unique_lock lock(worker->mutex);
    worker->wake.wait_for(lock, p.timeouts.open, [&] { return worker->init.has_value(); });
    init = worker->init;
    if (!init) {
      worker->abandoned = true;
      // A stream it still gets hands nothing over, even one kept open by a worker let go at shutdown.
      worker->closing.store(true);
    }
  }
  if (!init) {
    // The worker ends by itself once the host answers; it owns everything it uses. Joined then, or waited
    // for (as long as an opening) when the recorder goes, and let go if the host still holds it.
    p.strays.adopt(std::move(thread));
    return base::err("Timed out opening the microphone");
  }
  if (!init->ok()) {
    thread.join();
    // With the recorder's kind for the host's: callers decide on the kind, never on the text.
    return init->failure();
  }
  p.worker = std::move(worker);
  p.thread = std::move(thread);
  p.device = std::move(device);
  return base::ok_status();
}

base::Status AudioRecorder::start() {
  auto& p = *parts_;
  if (!p.worker) return base::ok_status();
  if (p.worker->failed.load()) return base::err(kStreamFailedPrefix + p.worker->failure_text());
  p.worker->command({RecorderCommand::Kind::start, nullptr});
  return base::ok_status();
}

base::Result<std::vector<float>> AudioRecorder::stop() {
  auto& p = *parts_;
  if (!p.worker) return base::err("receiving on a closed channel");
  if (p.worker->failed.load()) return base::err(kStreamFailedPrefix + p.worker->failure_text());
  auto reply = std::make_shared<StopReply>();
  auto& worker = *p.worker;
  worker.command({RecorderCommand::Kind::stop, reply});
  // However slow the worker (a loaded machine), what it still works through belongs to the recording: only
  // a worker that stands still for the whole limit is given up on.
  const auto limit = p.timeouts.end_of_stream + p.timeouts.reply;
  const auto slice = std::min<std::chrono::milliseconds>(limit, std::chrono::milliseconds(100));
  auto progress = worker.progress.load();
  auto last_change = std::chrono::steady_clock::now();
  std::unique_lock lock(reply->mutex);
  while (!reply->ready.wait_for(lock, slice, [&] { return reply->value.has_value(); })) {
    const auto now = std::chrono::steady_clock::now();
    if (auto seen = worker.progress.load(); seen != progress) {
      progress = seen;
      last_change = now;
    } else if (now - last_change >= limit) {
      return base::err("Timed out waiting for the recording from the microphone");
    }
  }
  return std::move(*reply->value);
}

void AudioRecorder::close() {
  auto& p = *parts_;
  if (p.worker) p.worker->command({RecorderCommand::Kind::shutdown, nullptr});
  if (p.thread.joinable()) p.thread.join();
  p.worker.reset();
  p.device.reset();
}

}  // namespace velmar::audio_toolkit
