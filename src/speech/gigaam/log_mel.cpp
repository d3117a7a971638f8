/*
 * Computes log-mel features: each frame is windowed, transformed with FFTW, weighted by triangular
 * mel filters and put through a natural logarithm. compute_log_mel() picks one of two paths, which
 * differ in framing, FFT length, scaling and floor but share the window, the filterbank and
 * RealFft. Window, filters and FFT plan are built once per call and reused for its frames. The
 * result has one row per frame and one column per band, and no rows when the input yields no
 * frame.
 */
#include "speech/gigaam/log_mel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace sonolith {
namespace {

constexpr float kTwoPi = 6.2831855f;  // 2 pi rounded to a float

// FFTW's planner keeps global tables, and the recorder, the Whisper engine and this code each plan under
// locks of their own: the thread-safe planner serialises all of them, for the whole process.
std::mutex& planner_lock() {
  // The switch is complete before any caller gets the lock, so this code makes no plan ahead of
  // it.
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
  static std::mutex lock;
  return lock;
}

// A real-to-complex FFT of one length with its own aligned buffers.
class RealFft {
 public:
  explicit RealFft(size_t length) : length_(length) {
    std::lock_guard guard(planner_lock());
    in_ = fftwf_alloc_real(length);
    // The spectrum of real input is symmetric, so length / 2 + 1 bins hold all of it: 257 for a
    // length of 512.
    out_ = fftwf_alloc_complex(length / 2 + 1);
    // A constructor that throws gets no destructor call, so whichever buffer was allocated is
    // freed by hand.
    if (!in_ || !out_) {
      fftwf_free(in_);
      fftwf_free(out_);
      throw std::bad_alloc();
    }
    // The plan is tied to these two buffers, so they must live as long as it does. FFTW_ESTIMATE
    // plans without running trial transforms.
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(length), in_, out_, FFTW_ESTIMATE);
  }
  ~RealFft() {
    std::lock_guard guard(planner_lock());
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
  }
  // A copy would destroy the plan and free the buffers a second time.
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::span<float> input() { return {in_, length_}; }

  // Transforms the input and writes re^2 + im^2 of bins 0 .. length / 2 to `power`.
  void power_spectrum(std::span<float> power) {
    fftwf_execute(plan_);
    // `power` may hold at most length / 2 + 1 values, the size of out_.
    for (size_t j = 0; j < power.size(); ++j) power[j] = out_[j][0] * out_[j][0] + out_[j][1] * out_[j][1];
  }

 private:
  size_t length_;
  float* in_ = nullptr;
  fftwf_complex* out_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

// The Hann window divides by n and is periodic: n = 4 gives 0, 0.5, 1, 0.5. The other window
// divides by n - 1 and is symmetric: n = 5 gives 0.08, 0.54, 1, 0.54, 0.08. With n = 1 the latter
// stays at 1, which avoids a division by zero.
std::vector<float> make_window(size_t n, bool hann) {
  std::vector<float> w(n, 1.0f);
  for (size_t k = 0; k < n; ++k) {
    const float kf = static_cast<float>(k);
    if (hann) {
      w[k] = 0.5f * (1.0f - std::cos((kf * kTwoPi) / static_cast<float>(n)));
    } else if (n > 1) {
      w[k] = 0.54f - 0.46f * std::cos((kf * kTwoPi) / static_cast<float>(n - 1));
    }
  }
  return w;
}

// The two functions are inverses and must keep the same constants; 1000 Hz is about 1000 mel.
float hz_to_mel(float hz) { return 1127.0f * std::log(1.0f + hz / 700.0f); }
float mel_to_hz(float mel) { return 700.0f * (std::exp(mel / 1127.0f) - 1.0f); }

// The filters with the bin range [first, last) where each band is non-zero, so the product skips the
// zeros (adding them would not change the sums).
struct SparseFilters {
  FloatMatrix weights;
  std::vector<std::pair<size_t, size_t>> ranges;

  explicit SparseFilters(FloatMatrix w) : weights(std::move(w)) {
    for (size_t m = 0; m < weights.rows; ++m) {
      size_t first = weights.cols, last = 0;
      for (size_t j = 0; j < weights.cols; ++j) {
        if (weights.at(m, j) != 0.0f) {
          first = std::min(first, j);
          last = j + 1;
        }
      }
      // A band without weights gets the empty range [0, 0), so its energy is 0 and its logarithm
      // comes from the floor.
      ranges.emplace_back(first < last ? first : 0, last);
    }
  }

  float band_energy(size_t m, std::span<const float> power) const {
    float sum = 0.0f;
    const float* row = &weights.values[m * weights.cols];
    for (size_t j = ranges[m].first; j < ranges[m].second; ++j) sum += row[j] * power[j];
    return sum;
  }
};

float upper_edge(const MelConfig& config) {
  return config.f_max.value_or(static_cast<float>(config.sample_rate) / 2.0f);
}

FloatMatrix plain_log_mel(std::span<const float> samples, const MelConfig& config) {
  FloatMatrix out{0, config.n_mels, {}};
  const size_t n_fft = config.n_fft;
  // Has to precede the next line, where a shorter input would wrap the unsigned subtraction.
  if (n_fft == 0 || samples.size() < n_fft || config.hop_length == 0) return out;
  // Only whole windows count: 1000 samples with a window of 400 and a hop of 160 give 600 / 160 +
  // 1 = 4 frames, and the last 120 samples go unused.
  out.rows = (samples.size() - n_fft) / config.hop_length + 1;
  out.values.resize(out.rows * out.cols);

  const std::vector<float> window = make_window(n_fft, config.hann_window);
  const SparseFilters filters(
      mel_filterbank(config.n_mels, n_fft, config.sample_rate, config.f_min, upper_edge(config)));
  RealFft fft(n_fft);
  std::vector<float> power(n_fft / 2 + 1);
  for (size_t t = 0; t < out.rows; ++t) {
    const float* frame = samples.data() + t * config.hop_length;
    std::span<float> in = fft.input();
    for (size_t k = 0; k < n_fft; ++k) in[k] = frame[k] * window[k];
    fft.power_spectrum(power);
    float* row = &out.values[t * out.cols];
    // The floor of 1e-9 keeps silence finite, at about -20.7.
    for (size_t m = 0; m < out.cols; ++m) {
      // max/min keep a NaN as it is.
      row[m] = std::log(std::min(std::max(filters.band_energy(m, power), 1e-9f), 1e9f));
    }
  }
  return out;
}

size_t power_of_two_at_least(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

FloatMatrix preemphasis_log_mel(std::span<const float> samples, const MelConfig& config, float c) {
  FloatMatrix out{0, config.n_mels, {}};
  const size_t n = samples.size(), n_fft = config.n_fft, hop = config.hop_length;
  if (hop == 0) return out;
  if (config.whole_frames_only) {
    if (n < n_fft || n_fft == 0) return out;
    out.rows = (n - n_fft) / hop + 1;
  } else {
    if (n == 0) return out;
    // Rounds up, so each hop that begins inside the input gets a frame: 1000 samples with a hop of
    // 160 give 7. The last starts at 960 with 40 samples, and zeros fill the rest.
    out.rows = (n + hop - 1) / hop;
  }
  out.values.resize(out.rows * out.cols);

  // Input that is not to stay normalized is scaled from -1..1 to the range of 16-bit samples.
  const float scale = config.normalized_input ? 1.0f : 32768.0f;
  const size_t fft_length = power_of_two_at_least(n_fft);
  const std::vector<float> window = make_window(n_fft, config.hann_window);
  // Built for the padded FFT length, not n_fft, because the filter columns must match the bins of
  // the power spectrum. A window of 400 uses an FFT of 512.
  const SparseFilters filters(
      mel_filterbank(config.n_mels, fft_length, config.sample_rate, config.f_min, upper_edge(config)));
  RealFft fft(fft_length);
  std::vector<float> frame(n_fft), power(fft_length / 2 + 1);
  for (size_t t = 0; t < out.rows; ++t) {
    const size_t start = t * hop;
    const size_t take = start < n ? std::min(n_fft, n - start) : 0;
    std::fill(frame.begin(), frame.end(), 0.0f);
    for (size_t i = 0; i < take; ++i) frame[i] = samples[start + i] * scale;
    // Runs backwards so that frame[i - 1] still holds its unfiltered value. The first sample comes
    // last and stands in for its own predecessor: with c = 0.97, the frame 100, 100 becomes 3, 3.
    for (size_t i = n_fft; i-- > 1;) frame[i] -= c * frame[i - 1];
    if (n_fft > 0) frame[0] *= 1.0f - c;

    std::span<float> in = fft.input();
    // Zeroes the part beyond the window, which the allocation leaves uninitialised and the loop
    // below does not write.
    std::fill(in.begin(), in.end(), 0.0f);
    for (size_t k = 0; k < n_fft && k < fft_length; ++k) in[k] = frame[k] * window[k];
    fft.power_spectrum(power);
    float* row = &out.values[t * out.cols];
    // This path has a lower floor, 1e-10 or about -23.0, and no upper limit.
    for (size_t m = 0; m < out.cols; ++m) row[m] = std::log(std::max(filters.band_energy(m, power), 1e-10f));
  }
  return out;
}

}  // namespace

MelConfig MelConfig::gigaam() {
  MelConfig config;
  config.f_max = 8000.0f;
  return config;
}

FloatMatrix mel_filterbank(size_t n_mels, size_t n_fft, uint32_t sample_rate, float f_min, float f_max) {
  const size_t bins = n_fft / 2 + 1;
  FloatMatrix filters{n_mels, bins, std::vector<float>(n_mels * bins, 0.0f)};
  const float m_lo = hz_to_mel(f_min);
  const float range = hz_to_mel(f_max) - m_lo;
  // n_mels triangles need n_mels + 2 edges, evenly spaced in mel. Band m rises from edge m to edge
  // m + 1 and falls to edge m + 2, so neighbouring bands overlap.
  std::vector<float> edge(n_mels + 2);
  for (size_t i = 0; i < edge.size(); ++i) {
    const float point = (static_cast<float>(i) * range) / static_cast<float>(n_mels + 1) + m_lo;
    // Edges are positions in FFT bins and stay fractional; a very narrow band can therefore fall
    // between two bins and have no weight.
    edge[i] = mel_to_hz(point) * static_cast<float>(n_fft) / static_cast<float>(sample_rate);
  }
  for (size_t m = 0; m < n_mels; ++m) {
    const float left = edge[m], centre = edge[m + 1], right = edge[m + 2];
    for (size_t j = 0; j < bins; ++j) {
      const float x = static_cast<float>(j);
      float w = 0.0f;
      // With edges 2, 4 and 7, bins 3 to 6 weigh 1/2, 1, 2/3 and 1/3. The strict comparisons also
      // rule out a division by zero when two edges coincide.
      if (left < x && x < centre) {
        w = (x - left) / (centre - left);
      } else if (centre <= x && x < right) {
        w = (right - x) / (right - centre);
      }
      filters.values[m * bins + j] = w;
    }
  }
  return filters;
}

FloatMatrix compute_log_mel(std::span<const float> samples, const MelConfig& config) {
  // The presence of the value decides, not its size: a pre-emphasis of 0 still takes this path,
  // with its own framing and floor.
  if (config.preemphasis) return preemphasis_log_mel(samples, config, *config.preemphasis);
  return plain_log_mel(samples, config);
}

}  // namespace sonolith
