/*
 * Turns the host's device lists into named entries numbered from "0", with one shared path for
 * inputs and outputs, and converts entries to the form that is written as JSON.
 */
#include "audio_toolkit/input_devices.h"

namespace velmar::audio_toolkit {

nlohmann::ordered_json to_json(const AudioDevice& device) {
  nlohmann::ordered_json json;
  // ordered_json keeps keys in insertion order, so the order of these statements is the order in
  // the output.
  json["index"] = device.index;
  json["name"] = device.name;
  json["is_default"] = device.is_default;
  return json;
}

namespace {

base::Result<std::vector<AudioDeviceEntry>> entries_of(base::Result<std::vector<platform::DeviceInfo>> devices) {
  if (!devices) return devices.failure();
  std::vector<AudioDeviceEntry> entries;
  for (auto& device : devices.value()) {
    // The name is copied out before the device is moved into the entry below; the number of
    // entries so far serves as the index.
    std::string name = device.name.value_or(kUnknownDeviceName);
    entries.push_back({std::to_string(entries.size()), std::move(name), std::move(device)});
  }
  return entries;
}

}  // namespace

base::Result<std::vector<AudioDeviceEntry>> list_input_devices(platform::AudioHost& host) {
  return entries_of(host.input_devices());
}

base::Result<std::vector<AudioDeviceEntry>> list_output_devices(platform::AudioHost& host) {
  return entries_of(host.output_devices());
}

std::optional<AudioDeviceEntry> find_input_device(const std::vector<AudioDeviceEntry>& entries,
                                                  const std::string& name) {
  for (const auto& entry : entries)
    if (entry.name == name) return entry;
  return std::nullopt;
}

AudioDevice audio_device_from_record(const AudioDeviceEntry& entry) { return {entry.index, entry.name, false}; }

}  // namespace velmar::audio_toolkit
