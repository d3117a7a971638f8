#include "speech/whisper/mel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace sonolith::whisper {

namespace {

constexpr int kFrameSize = 400;
constexpr int kHop = 160;
constexpr int kBins = kFrameSize / 2 + 1;
constexpr int kChunkSamples = 16000 * 30;
constexpr int kStopCheckFrames = 1000;  // 10 s of audio between two polls of a stop check

// FFTW's planner is not thread-safe; execution with new arrays is.
std::mutex g_fftw_planner;

struct Plan {
  Plan() {
    std::lock_guard lock(g_fftw_planner);
    in = fftwf_alloc_real(kFrameSize);
    out = fftwf_alloc_complex(kBins);
    plan = fftwf_plan_dft_r2c_1d(kFrameSize, in, out, FFTW_ESTIMATE);
  }
  ~Plan() {
    std::lock_guard lock(g_fftw_planner);
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  float* in;
  fftwf_complex* out;
  fftwf_plan plan;
};

}  // namespace

Mel log_mel_spectrogram(std::span<const float> samples, const MelFilters& filters) {
  return *log_mel_spectrogram(samples, filters, {});
}

std::optional<Mel> log_mel_spectrogram(std::span<const float> samples, const MelFilters& filters,
                                       const std::function<bool()>& should_stop) {
  const int64_t n_samples = static_cast<int64_t>(samples.size());
  const int pad = kFrameSize / 2;
  // The signal framed: a reflection of the first 200 samples in front, then the audio, 30 s of zeros
  // and 2 x 200 more. Read in place, so that a long recording is not copied.
  const int64_t n_padded = n_samples + kChunkSamples + 2 * pad;
  auto padded = [&](int64_t i) {
    if (i >= pad) return i - pad < n_samples ? samples[static_cast<size_t>(i - pad)] : 0.0f;
    const int64_t mirrored = pad - i;  // sample pad - i reflects to position i
    return mirrored < n_samples ? samples[static_cast<size_t>(mirrored)] : 0.0f;
  };

  Mel mel;
  mel.n_mel = filters.n_mel;
  mel.n_len = static_cast<int>((n_padded - kFrameSize) / kHop);
  mel.n_len_org = static_cast<int>(1 + (n_samples + pad - kFrameSize) / kHop);
  mel.data.assign(static_cast<size_t>(mel.n_mel) * static_cast<size_t>(mel.n_len), 0.0f);

  std::vector<float> hann(kFrameSize);
  for (int i = 0; i < kFrameSize; ++i) {
    hann[static_cast<size_t>(i)] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / kFrameSize)));
  }

  Plan plan;
  std::vector<double> power(kBins);
  // Frames past the audio see only zeros: their power spectrum is zero.
  for (int f = 0; f < mel.n_len; ++f) {
    if (f > 0 && f % kStopCheckFrames == 0 && should_stop && should_stop()) return std::nullopt;
    const int64_t off = int64_t{f} * kHop;
    if (off < pad + n_samples) {
      for (int i = 0; i < kFrameSize; ++i) {
        plan.in[i] = hann[static_cast<size_t>(i)] * padded(off + i);
      }
      fftwf_execute(plan.plan);
      for (int k = 0; k < kBins; ++k) {
        const double re = plan.out[k][0];
        const double im = plan.out[k][1];
        power[static_cast<size_t>(k)] = re * re + im * im;
      }
    } else {
      std::fill(power.begin(), power.end(), 0.0);
    }
    for (int m = 0; m < mel.n_mel; ++m) {
      const float* fb = filters.data.data() + static_cast<size_t>(m) * kBins;
      double sum = 0.0;
      for (int k = 0; k < kBins; ++k) sum += fb[k] * power[static_cast<size_t>(k)];
      mel.data[static_cast<size_t>(m) * mel.n_len + f] = static_cast<float>(std::log10(std::max(sum, 1e-10)));
    }
  }

  const float mmax = *std::max_element(mel.data.begin(), mel.data.end()) - 8.0f;
  for (float& v : mel.data) v = (std::max(v, mmax) + 4.0f) / 4.0f;
  return mel;
}

}  // namespace sonolith::whisper
