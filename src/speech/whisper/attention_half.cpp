#include "speech/whisper/kernels.h"

#include <algorithm>
#include <cmath>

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

// acc = round(round(acc * m) + v * w) at half precision (the first rounding only where m != 1).
[[gnu::always_inline]] inline void accumulate_half(float* acc, const float* v, int d, float m, float w) {
  int j = 0;
  if (d % 8 == 0) {
    for (; j < d; j += 8) {
      v8f a = load8(acc + j);
      if (m != 1.0f) a = round_half8(a * m);
      store8(acc + j, round_half8(a + load8(v + j) * w));
    }
  }
  for (; j < d; ++j) {
    float a = acc[j];
    if (m != 1.0f) a = round_half1(a * m);
    acc[j] = round_half1(a + v[j] * w);
  }
}

}  // namespace

SONOLITH_VECTOR_CLONES
void attend_half(const float* q, const float* K, const float* V, int n_keys, int d, int ld, float scale, float* acc,
                 float* out) {
  std::fill(acc, acc + d, 0.0f);
  float sum = 0.0f;
  float mx = -INFINITY;
  for (int i = 0; i < n_keys; ++i) {
    const float* k = K + static_cast<int64_t>(i) * ld;
    float s = 0.0f;
    int j = 0;
    if (d % 8 == 0) {
      v8f dot{};
      for (; j < d; j += 8) dot += load8(q + j) * load8(k + j);
      s = hsum8(dot);
    }
    for (; j < d; ++j) s += q[j] * k[j];
    s *= scale;

    float ms = 1.0f;
    float vs = 1.0f;
    if (s > mx) {
      ms = std::exp(mx - s);
      mx = s;
    } else {
      vs = std::exp(s - mx);
    }
    accumulate_half(acc, V + static_cast<int64_t>(i) * ld, d, ms, vs);
    sum = sum * ms + vs;
  }
  const float inv = 1.0f / sum;
  for (int j = 0; j < d; ++j) out[j] = acc[j] * inv;
}

SONOLITH_VECTOR_CLONES
void attend_half_transposed(const float* q, const float* Kt, int ldk, const float* V, int ldv, int n_keys, int d,
                            float scale, float* scratch, float* acc, float* out) {
  float* s = scratch;            // scores, then the weights e^(s_i - max_i)
  float* ms = scratch + n_keys;  // running maxima, then the rescale factors e^(max_(i-1) - max_i)
  // Row by row of the transposed keys: each row is read once, front to back, where going key by key
  // would touch d rows a page apart for every eight keys and wait on memory. Every score still sums its
  // products in the order of j, so the result is the same to the bit.
  std::fill(s, s + n_keys, 0.0f);
  int i = 0;
  for (int j = 0; j < d; ++j) {
    const float qj = q[j];
    const float* row = Kt + static_cast<int64_t>(j) * ldk;
    for (i = 0; i + 8 <= n_keys; i += 8) store8(s + i, load8(s + i) + qj * load8(row + i));
    for (; i < n_keys; ++i) s[i] += qj * row[i];
  }
  for (i = 0; i + 8 <= n_keys; i += 8) store8(s + i, load8(s + i) * scale);
  for (; i < n_keys; ++i) s[i] *= scale;
  // The running maximum is sequential; with it known, every exponential is independent. A key that
  // does not raise the maximum gets factor e^0 = 1 exactly, as in the one-pass form.
  float mx = -INFINITY;
  for (i = 0; i < n_keys; ++i) {
    mx = std::max(mx, s[i]);
    ms[i] = mx;
  }
  for (i = n_keys - 1; i >= 0 && i % 8 != 7; --i) {
    const float prev = i > 0 ? ms[i - 1] : -INFINITY;
    s[i] = std::exp(s[i] - ms[i]);
    ms[i] = std::exp(prev - ms[i]);
  }
  for (i -= 7; i >= 0; i -= 8) {
    const v8f cur = load8(ms + i);
    v8f prev = cur;
    for (int l = 7; l > 0; --l) prev[l] = cur[l - 1];
    prev[0] = i > 0 ? ms[i - 1] : -INFINITY;
    store8(s + i, exp8(load8(s + i) - cur));
    store8(ms + i, exp8(prev - cur));
  }

  std::fill(acc, acc + d, 0.0f);
  float sum = 0.0f;
  // One head's slice of the value rows lies a whole row apart, across pages, where the hardware stops
  // guessing: ask for the rows a few keys ahead.
  constexpr int kAhead = 8;
  for (i = 0; i < n_keys; ++i) {
    if (i + kAhead < n_keys) {
      const float* ahead = V + static_cast<int64_t>(i + kAhead) * ldv;
      for (int j = 0; j < d; j += 16) __builtin_prefetch(ahead + j);
    }
    accumulate_half(acc, V + static_cast<int64_t>(i) * ldv, d, ms[i], s[i]);
    sum = sum * ms[i] + s[i];
  }
  const float inv = 1.0f / sum;
  for (int j = 0; j < d; ++j) out[j] = acc[j] * inv;
}

}  // namespace sonolith::whisper
