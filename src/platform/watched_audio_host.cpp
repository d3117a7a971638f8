/*
 * Passes each audio request through calls_.run() to the wrapped host and returns the answer as it
 * came. The two stream builders add a step: a stream that was built goes inside a WatchedStream,
 * so that its start and its release later run through the same base::OutsideCalls. Host and
 * streams hold that one object by reference and do not own it.
 */
#include "platform/watched_audio_host.h"

namespace platform {
namespace {

// A stream whose play() and release are outside calls too.
template <class Stream>
class WatchedStream final : public Stream {
 public:
  WatchedStream(std::unique_ptr<Stream> stream, base::OutsideCalls& calls)
      : stream_(std::move(stream)), calls_(calls) {}
  ~WatchedStream() override {
    // Released here, inside run(): left to the member's own destruction, the wrapped stream would
    // go only after this body, outside the marked call.
    calls_.run([&] { stream_.reset(); });
  }
  base::Status play() override {
    return calls_.run([&] { return stream_->play(); });
  }

 private:
  std::unique_ptr<Stream> stream_;
  base::OutsideCalls& calls_;
};

template <class Stream>
base::Result<std::unique_ptr<Stream>> watched(base::Result<std::unique_ptr<Stream>> built, base::OutsideCalls& calls) {
  // A failed build has no stream to wrap, so its failure is passed on as it is.
  if (!built) return built.failure();
  return std::unique_ptr<Stream>(std::make_unique<WatchedStream<Stream>>(std::move(built).value(), calls));
}

}  // namespace

base::Result<std::vector<DeviceInfo>> WatchedAudioHost::input_devices() {
  return calls_.run([&] { return host_->input_devices(); });
}

base::Result<std::vector<DeviceInfo>> WatchedAudioHost::output_devices() {
  return calls_.run([&] { return host_->output_devices(); });
}

std::optional<DeviceInfo> WatchedAudioHost::default_input_device() {
  return calls_.run([&] { return host_->default_input_device(); });
}

base::Result<StreamConfig> WatchedAudioHost::default_input_config(const DeviceInfo& device) {
  return calls_.run([&] { return host_->default_input_config(device); });
}

base::Result<std::vector<ConfigRange>> WatchedAudioHost::supported_input_configs(const DeviceInfo& device) {
  return calls_.run([&] { return host_->supported_input_configs(device); });
}

base::Result<std::unique_ptr<CaptureStream>> WatchedAudioHost::build_input_stream(const DeviceInfo& device,
                                                                                  const StreamConfig& config,
                                                                                  CaptureCallbacks callbacks) {
  // The lambda moves `callbacks` away, so it is good for one run only. Wrapping comes after run()
  // has returned, as our own code and not as part of the outside call.
  return watched(calls_.run([&] { return host_->build_input_stream(device, config, std::move(callbacks)); }), calls_);
}

std::optional<DeviceInfo> WatchedAudioHost::default_output_device() {
  return calls_.run([&] { return host_->default_output_device(); });
}

base::Result<StreamConfig> WatchedAudioHost::default_output_config(const DeviceInfo& device) {
  return calls_.run([&] { return host_->default_output_config(device); });
}

base::Result<std::unique_ptr<PlaybackStream>> WatchedAudioHost::build_output_stream(const DeviceInfo& device,
                                                                                    const StreamConfig& config,
                                                                                    PlaybackCallbacks callbacks) {
  // The callbacks reach the wrapped host as they are: this layer marks calls into the stream, not
  // the calls the stream makes back.
  return watched(calls_.run([&] { return host_->build_output_stream(device, config, std::move(callbacks)); }), calls_);
}

base::Result<OutputMute> WatchedAudioHost::default_output_mute() {
  return calls_.run([&] { return host_->default_output_mute(); });
}

base::Status WatchedAudioHost::set_output_mute(const std::string& device_id, bool muted) {
  return calls_.run([&] { return host_->set_output_mute(device_id, muted); });
}

}  // namespace platform
