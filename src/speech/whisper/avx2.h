#pragma once
// What the AVX2/FMA/F16C kernels share: the attribute that compiles a function for those features
// (called only after cpu_path_available has found them), and small helpers built with it.

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#define SONOLITH_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace sonolith::whisper::avx2 {

SONOLITH_AVX2 inline float hsum(__m256 v) {
  const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// The half float stored (little-endian, unaligned) at p.
SONOLITH_AVX2 inline float half_at(const uint8_t* p) {
  uint16_t h;
  std::memcpy(&h, p, 2);
  return _cvtsh_ss(h);
}

}  // namespace sonolith::whisper::avx2

#endif  // __x86_64__
