#pragma once
// The audio host on PulseAudio (or PipeWire's PulseAudio service): sources and sinks listed by name
// (monitors of outputs are not microphones), capture from a named source in small fragments, playback to a named sink with a short buffer, and the
// default sink's mute. The connection is made on first use and made again after the server went away;
// every wait on the server is bounded. An error says why where the server does (AudioErrorKind): a refusal of
// this client (access, authentication) is kAudioAccessDenied, a device name it does not know kAudioNoDevice.
#include "platform/audio_host.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform {

class PulseAudioHost final : public AudioHost {
 public:
  // `timeout` bounds each request to the server (connecting, listing, opening a stream).
  explicit PulseAudioHost(std::string client_name = "Velmar",
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  ~PulseAudioHost() override;

  base::Result<std::vector<DeviceInfo>> input_devices() override;
  base::Result<std::vector<DeviceInfo>> output_devices() override;
  std::optional<DeviceInfo> default_input_device() override;
  base::Result<StreamConfig> default_input_config(const DeviceInfo& device) override;
  base::Result<std::vector<ConfigRange>> supported_input_configs(const DeviceInfo& device) override;
  base::Result<std::unique_ptr<CaptureStream>> build_input_stream(const DeviceInfo& device, const StreamConfig& config,
                                                                  CaptureCallbacks callbacks) override;
  std::optional<DeviceInfo> default_output_device() override;
  base::Result<StreamConfig> default_output_config(const DeviceInfo& device) override;
  base::Result<std::unique_ptr<PlaybackStream>> build_output_stream(const DeviceInfo& device,
                                                                    const StreamConfig& config,
                                                                    PlaybackCallbacks callbacks) override;
  base::Result<OutputMute> default_output_mute() override;
  base::Status set_output_mute(const std::string& device_id, bool muted) override;

  struct Connection;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace platform
