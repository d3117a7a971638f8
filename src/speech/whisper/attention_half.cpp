#include "speech/whisper/kernels.h"

#include <algorithm>
#include <cmath>

#include "speech/whisper/avx2.h"
#include "speech/whisper/vec8.h"

// Built with -ffp-contract=off: a fused multiply-add inside the Veltkamp split would skip the rounding
// it exists for.

namespace sonolith::whisper {

namespace {

// x rounded to the 11 significant bits of a half float (Veltkamp split).
[[gnu::always_inline]] inline v8f round_half8(v8f x) {
  const v8f c = x * 8193.0f;
  return c - (c - x);
}

[[gnu::always_inline]] inline float round_half1(float x) {
  const float c = x * 8193.0f;
  return c - (c - x);
}

// Eight stored halves as floats: by bit operations, or by F16C where the CPU has it.
struct HalvesPlain {
  [[gnu::always_inline]] static v8f load(const uint16_t* p) {
    v8f r;
    for (int i = 0; i < 8; ++i) r[i] = f16_to_f32(p[i]);
    return r;
  }
};

#if defined(__x86_64__)
struct HalvesF16c {
  SONOLITH_AVX2 static v8f load(const uint16_t* p) {
    return reinterpret_cast<v8f>(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
};
#endif

// The body of attend_halves; D is the head size when known when compiling (the accumulators then
// stay in registers), 0 otherwise. Its callers flatten it, so that each CPU path gets its own copy with
// the loads inlined.
template <class Halves, int D>
inline void attend_halves_body(const float* q, const uint16_t* Kt, int ldk, const uint16_t* V, int n_keys, int d_given,
                               float scale, float* scratch, float* out) {
  const int d = D > 0 ? D : d_given;
  float* s = scratch;            // scores, then the weights e^(s_i - max_i)
  float* ms = scratch + n_keys;  // running maxima, then the rescale factors e^(max_(i-1) - max_i)
  // Four rows of the transposed keys per pass over the scores, each row read front to back; every
  // score still sums its products in the order of j. Each step also asks for one line of the next
  // four rows and one line of the values, which then wait in the cache: the arithmetic alone does not
  // keep enough reads in flight to stream at the memory's speed. (Four rows and eight keys per step
  // come out at exactly one line of each.)
  std::fill(s, s + n_keys, 0.0f);
  const char* next_values = reinterpret_cast<const char*>(V);
  const char* const values_end = next_values + static_cast<int64_t>(n_keys) * d * 2;
  int i = 0;
  int j = 0;
  for (; j + 4 <= d; j += 4) {
    const uint16_t* r0 = Kt + static_cast<int64_t>(j) * ldk;
    const uint16_t* r1 = r0 + ldk;
    const uint16_t* r2 = r1 + ldk;
    const uint16_t* r3 = r2 + ldk;
    const char* next_keys = j + 8 <= d ? reinterpret_cast<const char*>(r3 + ldk) : nullptr;
    const float q0 = q[j], q1 = q[j + 1], q2 = q[j + 2], q3 = q[j + 3];
    for (i = 0; i + 8 <= n_keys; i += 8) {
      if (next_keys != nullptr) __builtin_prefetch(next_keys + i * 8);
      if (next_values < values_end) __builtin_prefetch(next_values);
      next_values += 64;
      v8f a = load8(s + i);
      a += q0 * Halves::load(r0 + i);
      a += q1 * Halves::load(r1 + i);
      a += q2 * Halves::load(r2 + i);
      a += q3 * Halves::load(r3 + i);
      store8(s + i, a);
    }
    for (; i < n_keys; ++i) {
      float a = s[i];
      a += q0 * f16_to_f32(r0[i]);
      a += q1 * f16_to_f32(r1[i]);
      a += q2 * f16_to_f32(r2[i]);
      a += q3 * f16_to_f32(r3[i]);
      s[i] = a;
    }
  }
  for (; j < d; ++j) {
    const uint16_t* row = Kt + static_cast<int64_t>(j) * ldk;
    for (i = 0; i < n_keys; ++i) s[i] += q[j] * f16_to_f32(row[i]);
  }
  for (i = 0; i + 8 <= n_keys; i += 8) store8(s + i, load8(s + i) * scale);
  for (; i < n_keys; ++i) s[i] *= scale;
  // The running maxima first, eight at a time (a block's prefix maximum in three shifted steps, then
  // the carry); with them known, every exponential is independent. A key that does not raise the
  // maximum gets factor e^0 = 1 exactly, as in the one-pass form.
  const v8f none = splat8(-INFINITY);
  float mx = -INFINITY;
  for (i = 0; i + 8 <= n_keys; i += 8) {
    v8f m = load8(s + i);
    m = max8(m, __builtin_shufflevector(none, m, 7, 8, 9, 10, 11, 12, 13, 14));
    m = max8(m, __builtin_shufflevector(none, m, 6, 7, 8, 9, 10, 11, 12, 13));
    m = max8(m, __builtin_shufflevector(none, m, 4, 5, 6, 7, 8, 9, 10, 11));
    m = max8(m, splat8(mx));
    store8(ms + i, m);
    mx = m[7];
  }
  for (; i < n_keys; ++i) {
    mx = std::max(mx, s[i]);
    ms[i] = mx;
  }
  // Backwards, so that the maximum before each block is still in place when the block is done.
  for (i = n_keys - 1; i >= 0 && i % 8 != 7; --i) {
    const float prev = i > 0 ? ms[i - 1] : -INFINITY;
    s[i] = std::exp(s[i] - ms[i]);
    ms[i] = std::exp(prev - ms[i]);
  }
  for (i -= 7; i >= 0; i -= 8) {
    const v8f cur = load8(ms + i);
    const v8f prev = i > 0 ? load8(ms + i - 1) : __builtin_shufflevector(none, cur, 7, 8, 9, 10, 11, 12, 13, 14);
    store8(s + i, exp8(load8(s + i) - cur));
    store8(ms + i, exp8(prev - cur));
  }

  // The values, key after key: one stream through the head's rows.
  float sum = 0.0f;
  if constexpr (D > 0 && D % 8 == 0) {
    // The loops over the head are unrolled so that the accumulators stay in registers.
    v8f acc[D / 8];
#pragma GCC unroll 8
    for (int k = 0; k < D / 8; ++k) acc[k] = v8f{};
    for (i = 0; i < n_keys; ++i) {
      const uint16_t* v = V + static_cast<int64_t>(i) * D;
      const float m = ms[i];
      const float w = s[i];
      if (m != 1.0f) {
#pragma GCC unroll 8
        for (int k = 0; k < D / 8; ++k) acc[k] = round_half8(acc[k] * m);
      }
#pragma GCC unroll 8
      for (int k = 0; k < D / 8; ++k) acc[k] = round_half8(acc[k] + Halves::load(v + 8 * k) * w);
      sum = sum * m + w;
    }
    const float inv = 1.0f / sum;
#pragma GCC unroll 8
    for (int k = 0; k < D / 8; ++k) store8(out + 8 * k, acc[k] * inv);
  } else {
    float* acc = scratch + 2 * static_cast<int64_t>(n_keys);
    std::fill(acc, acc + d, 0.0f);
    for (i = 0; i < n_keys; ++i) {
      const uint16_t* v = V + static_cast<int64_t>(i) * d;
      const float m = ms[i];
      const float w = s[i];
      for (int k = 0; k < d; ++k) {
        float a = acc[k];
        if (m != 1.0f) a = round_half1(a * m);
        acc[k] = round_half1(a + f16_to_f32(v[k]) * w);
      }
      sum = sum * m + w;
    }
    const float inv = 1.0f / sum;
    for (int k = 0; k < d; ++k) out[k] = acc[k] * inv;
  }
}

constexpr int kWhisperHead = 64;  // the head size of every Whisper model

[[gnu::flatten]] void attend_halves_plain(const float* q, const uint16_t* Kt, int ldk, const uint16_t* V, int n_keys,
                                          int d, float scale, float* scratch, float* out) {
  if (d == kWhisperHead)
    return attend_halves_body<HalvesPlain, kWhisperHead>(q, Kt, ldk, V, n_keys, d, scale, scratch, out);
  attend_halves_body<HalvesPlain, 0>(q, Kt, ldk, V, n_keys, d, scale, scratch, out);
}

#if defined(__x86_64__)
[[gnu::flatten]] SONOLITH_AVX2 void attend_halves_f16c(const float* q, const uint16_t* Kt, int ldk, const uint16_t* V,
                                                       int n_keys, int d, float scale, float* scratch, float* out) {
  if (d == kWhisperHead)
    return attend_halves_body<HalvesF16c, kWhisperHead>(q, Kt, ldk, V, n_keys, d, scale, scratch, out);
  attend_halves_body<HalvesF16c, 0>(q, Kt, ldk, V, n_keys, d, scale, scratch, out);
}

SONOLITH_AVX2 void to_halves_f16c(const float* src, uint16_t* dst, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
  }
  for (; i < n; ++i) dst[i] = f32_to_f16(src[i]);
}
#endif

}  // namespace

void attend_halves(CpuPath path, const float* q, const uint16_t* Kt, int ldk, const uint16_t* V, int n_keys, int d,
                   float scale, float* scratch, float* out) {
#if defined(__x86_64__)
  if (path == CpuPath::Avx2 && cpu_path_available(CpuPath::Avx2)) {
    attend_halves_f16c(q, Kt, ldk, V, n_keys, d, scale, scratch, out);
    return;
  }
#endif
  attend_halves_plain(q, Kt, ldk, V, n_keys, d, scale, scratch, out);
}

void to_halves(CpuPath path, const float* src, uint16_t* dst, int64_t n) {
#if defined(__x86_64__)
  if (path == CpuPath::Avx2 && cpu_path_available(CpuPath::Avx2)) {
    to_halves_f16c(src, dst, n);
    return;
  }
#endif
  for (int64_t i = 0; i < n; ++i) dst[i] = f32_to_f16(src[i]);
}

}  // namespace sonolith::whisper
