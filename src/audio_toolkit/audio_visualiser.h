#pragma once
// The level meter: raw microphone input (mono floats at the device's rate) -> B band levels in [0, 1]
// from a Hann-windowed FFT of N samples over min_hz..max_hz, band edges growing with the square of the
// band index. emit_levels sends one level vector to the pages as "mic-level".
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/event_emitter.h"

namespace velmar::audio_toolkit {

class ForwardFft;

class AudioVisualiser {
 public:
  AudioVisualiser(uint32_t sample_rate, size_t window_size, size_t bands, float min_hz, float max_hz);
  ~AudioVisualiser();
  AudioVisualiser(AudioVisualiser&&) noexcept;
  AudioVisualiser& operator=(AudioVisualiser&&) noexcept;

  // Gathers input; once N samples are held, returns the levels (band 0 lowest) and discards everything
  // held, also what lay beyond the first N.
  std::optional<std::vector<float>> feed(std::span<const float> chunk);

  // Discards the gathered input.
  void reset() { samples_.clear(); }

  // The FFT bins of each band, start <= bin < end.
  const std::vector<std::pair<uint32_t, uint32_t>>& bands() const { return bands_; }

 private:
  std::vector<float> window_;
  std::vector<std::pair<uint32_t, uint32_t>> bands_;
  std::vector<float> samples_;
  std::shared_ptr<ForwardFft> fft_;
  size_t window_size_;
  size_t band_count_;
};

inline constexpr const char* kMicLevelEvent = "mic-level";
inline constexpr const char* kRecordingOverlayLabel = "recording_overlay";

// Sends the levels as "mic-level" to every page, and once more through the recording overlay window
// (the shell delivers that one to every page as well; it does nothing when the window is absent).
void emit_levels(base::EventEmitter& events, const std::vector<float>& levels);

}  // namespace velmar::audio_toolkit
