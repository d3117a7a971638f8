// Products of block-type weights with activation rows quantized to 8 bits: the weights' small integers
// meet the activations' in integer multiply-adds, and each block's sum is scaled once. Unpacking a
// block to floats costs several times the arithmetic of its product, which made the decoder wait on
// the CPU instead of the memory for these types.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/whisper/avx2.h"
#include "speech/whisper/matrix.h"

namespace sonolith::whisper {

namespace {

constexpr int kBlock = 32;
constexpr size_t kRowBlockBytes = QuantizedRows::kBlockBytes;

float half_at(const uint8_t* p) {
  uint16_t h;
  std::memcpy(&h, p, 2);
  return f16_to_f32(h);
}

// A block's 32 weights as small integers in value order, and what turns their integer products into
// the weights' own: w_j = scale * q_j + min.
struct WeightBlock {
  int8_t q[kBlock];
  float scale;
  float min;  // 0 for the symmetric types
};

WeightBlock unpack(GgmlType type, const uint8_t* p) {
  WeightBlock b{};
  b.scale = half_at(p);
  if (type == GgmlType::Q8_0) {
    std::memcpy(b.q, p + 2, kBlock);
    return b;
  }
  const bool with_min = type == GgmlType::Q4_1 || type == GgmlType::Q5_1;
  const bool fifth = type == GgmlType::Q5_0 || type == GgmlType::Q5_1;
  const int head = type == GgmlType::Q4_0 ? 2 : type == GgmlType::Q4_1 ? 4 : type == GgmlType::Q5_0 ? 6 : 8;
  uint32_t qh = 0;
  if (fifth) std::memcpy(&qh, p + (type == GgmlType::Q5_0 ? 2 : 4), 4);
  const int offset = with_min ? 0 : fifth ? 16 : 8;
  if (with_min) b.min = half_at(p + 2);
  for (int j = 0; j < 16; ++j) {
    const int lo = (p[head + j] & 0x0f) | (fifth ? static_cast<int>((qh >> j) & 1) << 4 : 0);
    const int hi = (p[head + j] >> 4) | (fifth ? static_cast<int>((qh >> (j + 16)) & 1) << 4 : 0);
    b.q[j] = static_cast<int8_t>(lo - offset);
    b.q[j + 16] = static_cast<int8_t>(hi - offset);
  }
  return b;
}

// One block of 32 activations as a q8_0 block: scale amax / 127 (stored as a half), values rounded
// to nearest even, as the vector conversion rounds. Returns the sum of the values.
int32_t quantize_block_plain(const float* x, uint8_t* out) {
  float amax = 0.0f;
  for (int j = 0; j < kBlock; ++j) amax = std::max(amax, std::abs(x[j]));
  const float d = amax / 127.0f;
  const float id = d != 0.0f ? 1.0f / d : 0.0f;
  const uint16_t h = f32_to_f16(d);
  std::memcpy(out, &h, 2);
  int32_t total = 0;
  for (int j = 0; j < kBlock; ++j) {
    const int q = static_cast<int>(std::nearbyint(x[j] * id));
    out[2 + j] = static_cast<uint8_t>(static_cast<int8_t>(q));
    total += q;
  }
  return total;
}

void plain_integer_product(const Matrix& w, int o0, int o1, const QuantizedRows& x, float* y, int ldy) {
  const int blocks = w.cols / kBlock;
  const size_t bb = static_cast<size_t>(ggml_block_bytes(w.type));
  for (int o = o0; o < o1; ++o) {
    double sum[kMaxProductRows] = {};
    for (int b = 0; b < blocks; ++b) {
      const WeightBlock wb = unpack(w.type, w.row(o) + static_cast<size_t>(b) * bb);
      for (int r = 0; r < x.rows; ++r) {
        const uint8_t* xb = x.block(r, b);
        int32_t dot = 0;
        for (int j = 0; j < kBlock; ++j) dot += int32_t{wb.q[j]} * static_cast<int8_t>(xb[2 + j]);
        sum[r] += static_cast<float>(dot) * (wb.scale * half_at(xb)) + wb.min * x.sum(r, b);
      }
    }
    for (int r = 0; r < x.rows; ++r) y[static_cast<size_t>(r) * ldy + o] = static_cast<float>(sum[r]);
  }
}

#if defined(__x86_64__)

using avx2::hsum;

// 16 bytes of 4-bit values as 32 bytes in value order: the low nibbles are values 0-15, the high
// nibbles values 16-31.
SONOLITH_AVX2 inline __m256i nibbles32(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(v), _mm_srli_epi16(v, 4), 1);
  return _mm256_and_si256(both, _mm256_set1_epi8(0x0f));
}

// The fifth bits of the 32 values, one per byte: all ones where set, zero where clear.
SONOLITH_AVX2 inline __m256i fifth_bits32(const uint8_t* p) {
  uint32_t qh;
  std::memcpy(&qh, p, 4);
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(qh)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  // Every bit but the byte's own set, so that the byte is all ones exactly when its bit is.
  const __m256i others = _mm256_set1_epi64x(static_cast<int64_t>(0x7fbfdfeff7fbfdfeULL));
  return _mm256_cmpeq_epi8(_mm256_or_si256(spread, others), _mm256_set1_epi64x(-1));
}

// The types whose weights are signed bytes times the scale (the 4- and 5-bit ones with an offset of
// -8 or -16 become signed when the offset is applied to the bytes); the others keep their minimum.
template <GgmlType T>
constexpr bool signed_weights() {
  return T == GgmlType::Q8_0 || T == GgmlType::Q4_0 || T == GgmlType::Q5_0;
}

// A block's weights as 32 bytes: the signed values of q8_0, q4_0 and q5_0, the unsigned ones (0 to 15
// or 31) of the types with a minimum, which is added apart.
template <GgmlType T>
SONOLITH_AVX2 inline __m256i weight_bytes(const uint8_t* p) {
  if constexpr (T == GgmlType::Q8_0) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  } else if constexpr (T == GgmlType::Q4_0) {
    return _mm256_sub_epi8(nibbles32(p + 2), _mm256_set1_epi8(8));
  } else if constexpr (T == GgmlType::Q5_0) {
    // Values below 16 (fifth bit clear) are the nibble less 16: the nibble with the upper four bits
    // set, as a signed byte.
    return _mm256_or_si256(nibbles32(p + 6), _mm256_andnot_si256(fifth_bits32(p + 2), _mm256_set1_epi8(-16)));
  } else if constexpr (T == GgmlType::Q4_1) {
    return nibbles32(p + 4);
  } else {
    return _mm256_or_si256(nibbles32(p + 8), _mm256_and_si256(fifth_bits32(p + 4), _mm256_set1_epi8(16)));
  }
}

// Eight 32-bit sums of four products each, by the unsigned-by-signed multiply-add; signed weights
// first hand their signs to the activations. No pair of products overflows 16 bits, as the
// activations stay within +-127.
template <GgmlType T>
SONOLITH_AVX2 inline __m256i block_dot(__m256i wq, __m256i xq) {
  __m256i pairs;
  if constexpr (signed_weights<T>()) {
    pairs = _mm256_maddubs_epi16(_mm256_sign_epi8(wq, wq), _mm256_sign_epi8(xq, wq));
  } else {
    pairs = _mm256_maddubs_epi16(wq, xq);
  }
  return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

SONOLITH_AVX2 inline float hmax(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
}

// quantize_block_plain with vectors: the same maximum, scale and rounding, so the same bytes.
SONOLITH_AVX2 int32_t quantize_block_avx2(const float* x, uint8_t* out) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 v[4];
  __m256 amax = _mm256_setzero_ps();
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm256_loadu_ps(x + 8 * k);
    amax = _mm256_max_ps(amax, _mm256_andnot_ps(sign, v[k]));
  }
  const float d = hmax(amax) / 127.0f;
  const float id = d != 0.0f ? 1.0f / d : 0.0f;
  const uint16_t h = _cvtss_sh(d, _MM_FROUND_TO_NEAREST_INT);
  std::memcpy(out, &h, 2);
  __m256i q[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) q[k] = _mm256_cvtps_epi32(_mm256_mul_ps(v[k], _mm256_set1_ps(id)));
  // Packing works within 128-bit lanes: the bytes come out in the order 0-3, 8-11, 16-19, 24-27,
  // 4-7, ... (in groups of four), which the final permutation puts back.
  const __m256i words = _mm256_packs_epi32(q[0], q[1]);
  const __m256i words2 = _mm256_packs_epi32(q[2], q[3]);
  const __m256i bytes = _mm256_packs_epi16(words, words2);
  const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2), ordered);
  const __m256i sum4 = _mm256_add_epi32(_mm256_add_epi32(q[0], q[1]), _mm256_add_epi32(q[2], q[3]));
  const __m128i sum2 = _mm_add_epi32(_mm256_castsi256_si128(sum4), _mm256_extracti128_si256(sum4, 1));
  const __m128i sum1 = _mm_add_epi32(sum2, _mm_shuffle_epi32(sum2, 0x4e));
  return _mm_cvtsi128_si32(_mm_add_epi32(sum1, _mm_shuffle_epi32(sum1, 0xb1)));
}

// One block of one output row against every activation row b-th block, added to acc (one accumulator
// per activation row).
template <GgmlType T, int Rows>
[[gnu::always_inline]] SONOLITH_AVX2 inline void integer_block(const uint8_t* at, int b, const uint8_t* const* xrows,
                                                               const float* const* xscales, const float* const* xsums,
                                                               __m256* acc, float* mins) {
  const __m256i wq = weight_bytes<T>(at);
  const float scale = avx2::half_at(at);
#pragma GCC unroll 4
  for (int r = 0; r < Rows; ++r) {
    const uint8_t* xb = xrows[r] + static_cast<size_t>(b) * kRowBlockBytes;
    const __m256i xq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb + 2));
    const __m256 dot = _mm256_cvtepi32_ps(block_dot<T>(wq, xq));
    acc[r] = _mm256_fmadd_ps(dot, _mm256_set1_ps(scale * xscales[r][b]), acc[r]);
    if constexpr (!signed_weights<T>()) mins[r] += avx2::half_at(at + 2) * xsums[r][b];
  }
}

// One output row at a time, front to back, with prefetches clamped to the part (as the float kernels).
template <GgmlType T, int Rows>
SONOLITH_AVX2 void avx2_integer_rows(const Matrix& w, int o0, int o1, const QuantizedRows& x, float* y, int ldy) {
  constexpr size_t kAhead = 2048;
  const int blocks = w.cols / kBlock;
  const size_t bb = static_cast<size_t>(ggml_block_bytes(T));
  const uint8_t* const end = w.row(o1);
  // Each activation row's blocks, scales and sums, so that the loop only steps pointers.
  const uint8_t* xrows[Rows];
  const float* xscales[Rows];
  const float* xsums[Rows];
#pragma GCC unroll 4
  for (int r = 0; r < Rows; ++r) {
    xrows[r] = x.block(r, 0);
    xscales[r] = x.scales.data() + x.index(r, 0);
    xsums[r] = x.sums.data() + x.index(r, 0);
  }
  // Consecutive blocks go to A sets of accumulators, so that the chains of multiply-adds do not hold
  // the loop back. The loop over the sets is unrolled by hand (pragmas): indexed at run time, the
  // accumulators would live in memory, and each block would wait for the last one's store.
  constexpr int A = Rows == 1 ? 4 : Rows == 2 ? 2 : 1;
  for (int o = o0; o < o1; ++o) {
    const uint8_t* row = w.row(o);
    __m256 acc[A][Rows];
    float mins[Rows] = {};
#pragma GCC unroll 4
    for (int a = 0; a < A; ++a) {
#pragma GCC unroll 4
      for (int r = 0; r < Rows; ++r) acc[a][r] = _mm256_setzero_ps();
    }
    int b = 0;
    for (; b + A <= blocks; b += A) {
#pragma GCC unroll 4
      for (int a = 0; a < A; ++a) {
        const uint8_t* at = row + static_cast<size_t>(b + a) * bb;
        if (at + kAhead < end) _mm_prefetch(reinterpret_cast<const char*>(at + kAhead), _MM_HINT_T0);
        integer_block<T, Rows>(at, b + a, xrows, xscales, xsums, acc[a], mins);
      }
    }
    for (; b < blocks; ++b) {
      integer_block<T, Rows>(row + static_cast<size_t>(b) * bb, b, xrows, xscales, xsums, acc[0], mins);
    }
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
      __m256 total = acc[0][r];
#pragma GCC unroll 4
      for (int a = 1; a < A; ++a) total = _mm256_add_ps(total, acc[a][r]);
      y[static_cast<size_t>(r) * ldy + o] = hsum(total) + mins[r];
    }
  }
}

template <GgmlType T>
SONOLITH_AVX2 void avx2_integer_product(const Matrix& w, int o0, int o1, const QuantizedRows& x, float* y, int ldy) {
  switch (x.rows) {
    case 1:
      return avx2_integer_rows<T, 1>(w, o0, o1, x, y, ldy);
    case 2:
      return avx2_integer_rows<T, 2>(w, o0, o1, x, y, ldy);
    case 3:
      return avx2_integer_rows<T, 3>(w, o0, o1, x, y, ldy);
    default:
      return avx2_integer_rows<T, 4>(w, o0, o1, x, y, ldy);
  }
}

#endif  // __x86_64__

}  // namespace

bool is_block_type(GgmlType type) { return type != GgmlType::F32 && type != GgmlType::F16; }

void QuantizedRows::quantize(CpuPath path, const float* x, int n_rows, int n_cols) {
  rows = std::clamp(n_rows, 1, kMaxProductRows);
  cols = n_cols;
  const size_t n_blocks = static_cast<size_t>(rows) * (cols / kBlock);
  blocks.resize(n_blocks * kRowBlockBytes);
  sums.resize(n_blocks);
  scales.resize(n_blocks);
  // Rows follow each other, so block i of the whole is block i % (cols / 32) of row i / (cols / 32).
  int32_t total = 0;
  for (size_t b = 0; b < n_blocks; ++b) {
    uint8_t* out = blocks.data() + b * kRowBlockBytes;
    const float* in = x + b * kBlock;
#if defined(__x86_64__)
    if (path == CpuPath::Avx2 && cpu_path_available(CpuPath::Avx2)) {
      total = quantize_block_avx2(in, out);
    } else {
      total = quantize_block_plain(in, out);
    }
#else
    total = quantize_block_plain(in, out);
#endif
    scales[b] = half_at(out);
    sums[b] = scales[b] * static_cast<float>(total);
  }
}

void matrix_rows_product(CpuPath path, const Matrix& w, int o0, int o1, const QuantizedRows& x, float* y, int ldy) {
#if defined(__x86_64__)
  if (path == CpuPath::Avx2 && cpu_path_available(CpuPath::Avx2)) {
    switch (w.type) {
      case GgmlType::Q8_0:
        return avx2_integer_product<GgmlType::Q8_0>(w, o0, o1, x, y, ldy);
      case GgmlType::Q4_0:
        return avx2_integer_product<GgmlType::Q4_0>(w, o0, o1, x, y, ldy);
      case GgmlType::Q4_1:
        return avx2_integer_product<GgmlType::Q4_1>(w, o0, o1, x, y, ldy);
      case GgmlType::Q5_0:
        return avx2_integer_product<GgmlType::Q5_0>(w, o0, o1, x, y, ldy);
      case GgmlType::Q5_1:
        return avx2_integer_product<GgmlType::Q5_1>(w, o0, o1, x, y, ldy);
      default:
        break;
    }
  }
#endif
  plain_integer_product(w, o0, o1, x, y, ldy);
}

}  // namespace sonolith::whisper
