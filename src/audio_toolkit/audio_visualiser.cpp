/*
 * Gathers microphone samples and turns each full window into smoothed loudness levels, which
 * emit_levels passes on as an event. The constructor works out once what depends only on the sizes
 * and the rate: the window table and each band's bin range. feed then works in place in the buffer
 * of fft_, so the spectrum it reads is valid only between execute() and the next window.
 */
#include "audio_toolkit/audio_visualiser.h"

#include <algorithm>
#include <cmath>

#include "audio_toolkit/forward_fft.h"

namespace velmar::audio_toolkit {
namespace {

// Truncation toward zero into an unsigned bin index; negative values give 0.
uint32_t to_bin(float x) { return x > 0.0f ? static_cast<uint32_t>(x) : 0u; }

// Needs start < end, since the mean divides by the bin count; feed checks this before calling.
float band_level(std::span<const std::complex<float>> spectrum, uint32_t start, uint32_t end, float n) {
  float power = 0.0f;
  for (uint32_t j = start; j < end; ++j) {
    float magnitude = std::hypot(spectrum[j].real(), spectrum[j].imag());
    power += magnitude * magnitude;
  }
  power /= static_cast<float>(end - start);
  float db = power > 1e-12f ? 20.0f * std::log10(std::sqrt(power) / n) : -80.0f;
  // Maps -55 dB to 0 and -8 dB to 1. With the boost below, -31.5 dB gives x = 0.5 and a level of
  // 0.65^0.7, about 0.74; the level is already full from about -18.8 dB.
  float x = std::clamp((db + 55.0f) / 47.0f, 0.0f, 1.0f);
  return std::clamp(std::pow(x * 1.3f, 0.7f), 0.0f, 1.0f);
}

}  // namespace

AudioVisualiser::AudioVisualiser(uint32_t sample_rate, size_t window_size, size_t bands, float min_hz, float max_hz)
    : window_(window_size),
      fft_(std::make_shared<ForwardFft>(window_size)),
      window_size_(window_size),
      band_count_(bands) {
  const float n = static_cast<float>(window_size);
  for (size_t i = 0; i < window_size; ++i) {
    window_[i] = 0.5f * (1.0f - std::cos(6.2831855f * static_cast<float>(i) / n));
  }
  const float rate = static_cast<float>(sample_rate);
  const float nyquist = 0.5f * rate;
  const float lo = std::min(min_hz, nyquist);
  const float hi = std::min(max_hz, nyquist);
  const float span = hi - lo;
  auto edge = [&](float x) { return (x * x * span + lo) * n / rate; };
  const auto half = static_cast<uint32_t>(window_size / 2);
  bands_.reserve(bands);
  for (size_t i = 0; i < bands; ++i) {
    uint32_t start = to_bin(edge(static_cast<float>(i) / static_cast<float>(bands)));
    uint32_t end = to_bin(edge(static_cast<float>(i + 1) / static_cast<float>(bands)));
    // Squared spacing can make low bands narrower than one bin; each gets at least one, so
    // neighbours may share a bin.
    if (end <= start) end = start + 1;
    // A band that starts at or beyond half becomes empty here, and feed leaves its level at 0.
    bands_.emplace_back(std::min(start, half), std::min(end, half));
  }
  samples_.reserve(2 * window_size);
}

AudioVisualiser::~AudioVisualiser() = default;
AudioVisualiser::AudioVisualiser(AudioVisualiser&&) noexcept = default;
AudioVisualiser& AudioVisualiser::operator=(AudioVisualiser&&) noexcept = default;

std::optional<std::vector<float>> AudioVisualiser::feed(std::span<const float> chunk) {
  samples_.insert(samples_.end(), chunk.begin(), chunk.end());
  if (window_size_ == 0 || samples_.size() < window_size_) return std::nullopt;

  const float n = static_cast<float>(window_size_);
  float sum = -0.0f;
  for (size_t i = 0; i < window_size_; ++i) sum += samples_[i];
  // Taking the mean off keeps a constant offset in the input from showing up in the lowest bands.
  const float mean = sum / n;

  auto spectrum = fft_->buffer();
  for (size_t i = 0; i < window_size_; ++i) spectrum[i] = {(samples_[i] - mean) * window_[i], 0.0f};
  fft_->execute();

  std::vector<float> levels(band_count_, 0.0f);
  const size_t half = window_size_ / 2;
  for (size_t i = 0; i < band_count_; ++i) {
    auto [start, end] = bands_[i];
    if (start < end && end <= half) levels[i] = band_level(spectrum, start, end, n);
  }
  if (band_count_ >= 3) {
    // Smooths in place, so levels[k - 1] is already smoothed and a peak trails upwards: 0, 1, 0, 0
    // becomes 0, 0.7, 0.105, 0. The first and last bands keep their values.
    for (size_t k = 1; k + 1 < band_count_; ++k) {
      levels[k] = levels[k - 1] * 0.15f + levels[k] * 0.7f + levels[k + 1] * 0.15f;
    }
  }
  samples_.clear();
  return levels;
}

void emit_levels(base::EventEmitter& events, const std::vector<float>& levels) {
  nlohmann::json payload = levels;
  events.emit(kMicLevelEvent, payload);
  events.emit_to(kRecordingOverlayLabel, kMicLevelEvent, payload);
}

}  // namespace velmar::audio_toolkit
