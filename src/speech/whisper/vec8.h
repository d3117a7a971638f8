#pragma once
// Eight floats at a time with the compiler's vector extension: the same source becomes AVX2 code in the
// functions cloned for x86-64-v3 (SONOLITH_VECTOR_CLONES, picked at run time by the CPU's features) and
// pairs of SSE2 operations in the baseline clone, so the binary runs on any x86-64.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && !defined(__clang__)
#define SONOLITH_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define SONOLITH_VECTOR_CLONES
#endif

// 32-byte vectors live only inside always-inlined helpers and the cloned loops that use them, never
// across a call, so the baseline ABI's warning about passing them does not apply to includers.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sonolith::whisper {

using v8f = float __attribute__((vector_size(32)));
using v8i = int32_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline v8f load8(const float* p) {
  v8f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store8(float* p, v8f v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline v8f splat8(float x) { return v8f{} + x; }

[[gnu::always_inline]] inline float hsum8(v8f v) {
  float s = 0.0f;
  for (int i = 0; i < 8; ++i) s += v[i];
  return s;
}

[[gnu::always_inline]] inline v8f max8(v8f a, v8f b) { return a > b ? a : b; }

[[gnu::always_inline]] inline float hmax8(v8f v) {
  float m = v[0];
  for (int i = 1; i < 8; ++i) m = v[i] > m ? v[i] : m;
  return m;
}

// e^x, relative error below 3e-7; arguments are clamped to [-87, 88], so e^-inf gives 1.6e-38.
[[gnu::always_inline]] inline v8f exp8(v8f x) {
  x = x < 88.0f ? x : splat8(88.0f);
  x = x > -87.0f ? x : splat8(-87.0f);
  // n = round(x / ln 2) by the 1.5 * 2^23 trick (|x / ln 2| < 2^22), r = x - n ln 2 in two steps.
  const v8f n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
  const v8f r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
  v8f p = splat8(1.9875691500e-4f);
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  const v8i bits = (__builtin_convertvector(n, v8i) + 127) << 23;
  return p * std::bit_cast<v8f>(bits);
}

}  // namespace sonolith::whisper
