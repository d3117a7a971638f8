#pragma once
// Log-mel features of 16 kHz audio as the GigaAM network takes them: FFTW power spectra of windowed
// frames through triangular mel filters, natural logarithm clamped to [1e-9, 1e9].

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonolith {

struct MelConfig {
  std::optional<float> f_max;        // absent: half the sample rate
  std::optional<float> preemphasis;  // present: the pre-emphasis variant with this coefficient
  size_t n_mels = 64;
  size_t n_fft = 320;
  size_t hop_length = 160;
  uint32_t sample_rate = 16000;
  float f_min = 0.0f;
  bool hann_window = true;         // false: symmetric Hamming window
  bool whole_frames_only = false;  // pre-emphasis variant: count only frames that fit wholly
  bool normalized_input = true;    // pre-emphasis variant: false scales the samples by 32768 first

  // The values GigaAM models are trained with.
  static MelConfig gigaam();
};

// A row-major matrix of floats.
struct FloatMatrix {
  size_t rows = 0;
  size_t cols = 0;
  std::vector<float> values;  // rows x cols

  float at(size_t row, size_t col) const { return values[row * cols + col]; }
};

// [n_mels, n_fft / 2 + 1] triangular filters on the mel scale 1127 ln(1 + f / 700), peaking at 1 (not
// area-normalised), with fractional band edges.
FloatMatrix mel_filterbank(size_t n_mels, size_t n_fft, uint32_t sample_rate, float f_min, float f_max);

// [frames, n_mels]; audio too short for one frame gives 0 rows.
FloatMatrix compute_log_mel(std::span<const float> samples, const MelConfig& config);

}  // namespace sonolith
