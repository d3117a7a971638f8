#pragma once
// The sound system as seen from a base::WatchedThread whose owner may give up on it: every call into the
// wrapped host, and into the streams it builds (their release included), is a marked outside call of that
// thread. A thread let go while one of them blocks never goes on from it; between them it runs only its
// own code, which its owner waits for.
#include "base/stray_threads.h"
#include "platform/audio_host.h"

namespace platform {

class WatchedAudioHost final : public AudioHost {
 public:
  // `calls` belongs to the thread that uses this host, and outlives it and its streams.
  WatchedAudioHost(std::shared_ptr<AudioHost> host, base::OutsideCalls& calls)
      : host_(std::move(host)), calls_(calls) {}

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

 private:
  std::shared_ptr<AudioHost> host_;
  base::OutsideCalls& calls_;
};

}  // namespace platform
