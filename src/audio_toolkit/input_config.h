#pragma once
// Which configuration a microphone is opened with: always the device's default rate; among the ranges
// that include that rate the best format (F32, then I16, then I32, then any other; the first of equal
// rank wins) with that range's channel count, else the device's default configuration.
#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "platform/audio_host.h"

namespace velmar::audio_toolkit {

// Fails with the host's text when the device's default configuration cannot be read.
base::Result<platform::StreamConfig> choose_input_config(platform::AudioHost& host, const platform::DeviceInfo& device);

// The level meter's FFT size for a stream rate: the one of 256, 512, 1024 and 2048 nearest to rate / 30
// (rounded half away from zero), a tie going to the smaller.
std::size_t level_window_size(std::uint32_t sample_rate);

}  // namespace velmar::audio_toolkit
