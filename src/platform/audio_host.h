#pragma once
// The sound system as the program sees it: input devices (microphones) and output devices listed by name,
// capture from a chosen input device, playback to a chosen output device, and the default output's mute. The Linux host talks to PulseAudio
// (pulse_audio_host.h); tests use FakeAudioHost (fake_audio_host.h).
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Sample formats a device may offer, in this order; their names appear in logs and error texts.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };
const char* to_text(SampleFormat format);
// Bytes of one sample.
std::size_t sample_bytes(SampleFormat format);

// Why the sound system refused, as the kind of its error (base::Error::kind), set by the host where the sound
// system says so: the device does not exist, or this program may not use it (or the sound server).
enum AudioErrorKind : std::uint16_t { kAudioOther = 0, kAudioNoDevice = 1, kAudioAccessDenied = 2 };

// One device as the host lists it: `id` opens it, `name` is what users see and choose by.
struct DeviceInfo {
  std::string id;
  std::optional<std::string> name;  // absent when the host cannot say
};

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  SampleFormat format = SampleFormat::F32;
};

// A range of configurations a device accepts: any rate from min_rate to max_rate.
struct ConfigRange {
  std::uint16_t channels = 1;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// Called on the host's own thread: `data` holds interleaved samples of the stream's format, valid during
// the call; `error` reports that the stream has failed and will deliver nothing more.
struct CaptureCallbacks {
  std::function<void(std::span<const std::byte> data)> data;
  std::function<void(const std::string& error)> error;
};

// A built capture stream. Destroying it stops the callbacks; once the destructor returns neither callback
// runs again.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual base::Status play() = 0;
};

// Called on the host's own thread: `fill` writes exactly `out.size()` interleaved float samples (the
// stream's channels) for the device to play next; `error` reports that the stream has failed and will ask
// for nothing more.
struct PlaybackCallbacks {
  std::function<void(std::span<float> out)> fill;
  std::function<void(const std::string& error)> error;
};

// A built playback stream. Destroying it stops the callbacks; once the destructor returns neither callback
// runs again.
class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  virtual base::Status play() = 0;
};

// The default output device and whether it is muted.
struct OutputMute {
  std::string device_id;
  bool muted = false;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  virtual base::Result<std::vector<DeviceInfo>> input_devices() = 0;
  virtual base::Result<std::vector<DeviceInfo>> output_devices() = 0;
  // The system's default input device; nothing when there is no input device.
  virtual std::optional<DeviceInfo> default_input_device() = 0;

  virtual base::Result<StreamConfig> default_input_config(const DeviceInfo& device) = 0;
  virtual base::Result<std::vector<ConfigRange>> supported_input_configs(const DeviceInfo& device) = 0;
  virtual base::Result<std::unique_ptr<CaptureStream>> build_input_stream(const DeviceInfo& device,
                                                                          const StreamConfig& config,
                                                                          CaptureCallbacks callbacks) = 0;

  // Playback. A host without it answers that it cannot play sound.
  // The system's default output device; nothing when there is none.
  virtual std::optional<DeviceInfo> default_output_device() { return std::nullopt; }
  // The device's own channels and rate; playback streams always take F32 samples.
  virtual base::Result<StreamConfig> default_output_config(const DeviceInfo&) {
    return base::err("this sound system cannot play sound");
  }
  virtual base::Result<std::unique_ptr<PlaybackStream>> build_output_stream(const DeviceInfo&, const StreamConfig&,
                                                                            PlaybackCallbacks) {
    return base::err("this sound system cannot play sound");
  }

  virtual base::Result<OutputMute> default_output_mute() = 0;
  virtual base::Status set_output_mute(const std::string& device_id, bool muted) = 0;
};

}  // namespace platform
