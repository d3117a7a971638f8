/*
 * Picks the configuration a microphone is opened with and the window length of the level meter.
 * Only an unreadable default configuration is an error; when the ranges cannot be listed, or none
 * includes the default rate, a warning is logged and the default is returned.
 */
#include "audio_toolkit/input_config.h"

#include <cmath>
#include <cstdlib>

#include "base/log.h"

namespace velmar::audio_toolkit {
namespace {

using platform::SampleFormat;

int format_rank(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I16:
      return 3;
    case SampleFormat::I32:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

base::Result<platform::StreamConfig> choose_input_config(platform::AudioHost& host,
                                                         const platform::DeviceInfo& device) {
  auto log = base::log::get("velmar_lib::audio_toolkit::audio::recorder");
  auto fallback = host.default_input_config(device);
  if (!fallback) return fallback.failure();
  const auto rate = fallback.value().sample_rate;
  auto ranges = host.supported_input_configs(device);
  if (!ranges) {
    log->warn("Could not enumerate input configs ({}), using device default", ranges.error());
    return fallback;
  }
  const platform::ConfigRange* best = nullptr;
  for (const auto& range : ranges.value()) {
    if (range.min_rate > rate || rate > range.max_rate) continue;
    if (!best || format_rank(range.format) > format_rank(best->format)) best = &range;
  }
  if (!best) {
    log->warn("No supported config matched device default rate {}, using default config", rate);
    return fallback;
  }
  return platform::StreamConfig{best->channels, rate, best->format};
}

std::size_t level_window_size(std::uint32_t sample_rate) {
  // At 48000 Hz this is 1600: 1024 is 576 away and 2048 only 448, so 2048 wins. At 16000 Hz it is
  // 533, which gives 512.
  const double u = std::round(static_cast<double>(sample_rate) / 30.0);
  std::size_t best = 256;
  // The strict comparison keeps the smaller size on a tie: 384 is 128 away from both 256 and 512,
  // and 256 stays.
  for (std::size_t n : {512u, 1024u, 2048u})
    if (std::abs(static_cast<double>(n) - u) < std::abs(static_cast<double>(best) - u)) best = n;
  return best;
}

}  // namespace velmar::audio_toolkit
