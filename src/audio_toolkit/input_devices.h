#pragma once
// The machine's input devices as the pages offer them and as the recording manager opens them by name.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/audio_host.h"

namespace velmar::audio_toolkit {

// One device offered to the user. `index` is its position in its list ("0", "1", ...) or "default" for
// the synthetic first entry of the microphone list, the only one with is_default.
struct AudioDevice {
  std::string index;
  std::string name;
  bool is_default = false;
};
nlohmann::ordered_json to_json(const AudioDevice& device);

inline constexpr const char* kUnknownDeviceName = "Unknown";

// One input device as listed: `device` is what the recorder opens.
struct AudioDeviceEntry {
  std::string index;
  std::string name;
  platform::DeviceInfo device;
};

// The host's input devices in its order, each named (or "Unknown"); the host's error when it cannot list.
base::Result<std::vector<AudioDeviceEntry>> list_input_devices(platform::AudioHost& host);
// The same for the host's output devices (the feedback sounds' choice).
base::Result<std::vector<AudioDeviceEntry>> list_output_devices(platform::AudioHost& host);

// The first entry whose name equals `name` byte for byte.
std::optional<AudioDeviceEntry> find_input_device(const std::vector<AudioDeviceEntry>& entries,
                                                  const std::string& name);

AudioDevice audio_device_from_record(const AudioDeviceEntry& entry);

}  // namespace velmar::audio_toolkit
