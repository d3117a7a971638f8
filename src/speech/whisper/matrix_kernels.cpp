/*
 * Multiplies ranges of a weight matrix's rows with up to four activation rows, and widens row
 * ranges to f32, decoding weights as they are read. The public kernels at the end choose a path:
 * by_type turns the run-time element type into a template argument, so the AVX2 loops use a
 * load_block made for that type, while the plain path goes through dequantize_row. The only state
 * is the cached CPU check. A product writes just the outputs [o0, o1) of each row, so threads can
 * share one product by splitting the output range.
 */
#include "speech/whisper/matrix.h"

#include <algorithm>
#include <cstring>

#include "speech/whisper/avx2.h"

namespace sonolith::whisper {

namespace {

// ---- Plain path: each block converted to floats on the stack, then plain sums. ----

void plain_product(const Matrix& w, int o0, int o1, const float* x, int rows, float* y, int ldy) {
  const int in = w.cols;
  // A chunk must be whole blocks and fit buf. For q4_0 it is one block, 32 / 32 * 18 = 18 bytes;
  // for f32 it is 64 values, 64 / 1 * 4 = 256 bytes.
  const int block = w.type == GgmlType::F32 || w.type == GgmlType::F16 ? 64 : 32;
  const size_t block_bytes = static_cast<size_t>(block / ggml_block_values(w.type) * ggml_block_bytes(w.type));
  float buf[64];
  for (int o = o0; o < o1; ++o) {
    const uint8_t* row = w.row(o);
    // Chunks are summed in float and the chunk sums in double, so rounding error does not build up
    // along a long row.
    double sum[kMaxProductRows] = {};
    for (int i = 0; i < in; i += block) {
      // Only f32 and f16 can end in a short chunk: 80 columns give 64, then 16.
      const int n = std::min(block, in - i);
      dequantize_row(w.type, row + static_cast<size_t>(i / block) * block_bytes, buf, n);
      for (int r = 0; r < rows; ++r) {
        const float* xr = x + static_cast<size_t>(r) * in + i;
        float s = 0.0f;
        for (int j = 0; j < n; ++j) s += buf[j] * xr[j];
        sum[r] += s;
      }
    }
    for (int r = 0; r < rows; ++r) y[static_cast<size_t>(r) * ldy + o] = static_cast<float>(sum[r]);
  }
}

#if defined(__x86_64__)

using avx2::half_at;
using avx2::hsum;

// 16 bytes of 4-bit values: the low nibbles are values 0-15, the high nibbles values 16-31.
SONOLITH_AVX2 inline void nibbles(const uint8_t* qs, __m128i& lo, __m128i& hi) {
  // The shift works on 16-bit lanes, so bits of the upper byte slide into the lower one and the
  // mask must remove them: bytes 0x21 0x43 shift to 0x32 0x04 and mask to 2 and 4.
  const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
  const __m128i m = _mm_set1_epi8(0x0f);
  lo = _mm_and_si128(q, m);
  hi = _mm_and_si128(_mm_srli_epi16(q, 4), m);
}

// The fifth bits of values 0-15 (lo) and 16-31 (hi) as 0 or 16 per byte.
SONOLITH_AVX2 inline void fifth_bits(const uint8_t* qh_bytes, __m128i& lo, __m128i& hi) {
  uint32_t qh;
  std::memcpy(&qh, qh_bytes, 4);
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(qh));
  // Byte j of each half holds the single bit 1 << (j % 8), and the shuffles below repeat each
  // source byte eight times, so lane j tests bit j. A first byte of 0x05 gives 16 to values 0 and
  // 2 and 0 to the other six.
  const __m128i bit = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201ULL));
  const __m128i sixteen = _mm_set1_epi8(16);
  const __m128i lo_b = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128i hi_b = _mm_shuffle_epi8(v, _mm_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  lo = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(lo_b, bit), bit), sixteen);
  hi = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(hi_b, bit), bit), sixteen);
}

// Widens the low eight bytes only; for the upper eight the caller shifts the register right by 8
// bytes first.
SONOLITH_AVX2 inline __m256 u8x8(__m128i v) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)); }

// One block of 32 values as four vectors of eight: q * d + m.
SONOLITH_AVX2 inline void unsigned_block(__m128i lo, __m128i hi, __m256 d, __m256 m, __m256 out[4]) {
  out[0] = _mm256_fmadd_ps(u8x8(lo), d, m);
  out[1] = _mm256_fmadd_ps(u8x8(_mm_srli_si128(lo, 8)), d, m);
  out[2] = _mm256_fmadd_ps(u8x8(hi), d, m);
  out[3] = _mm256_fmadd_ps(u8x8(_mm_srli_si128(hi, 8)), d, m);
}

// Decodes 32 values at p into four vectors. The offsets are the block layout: half-float scale,
// half-float offset (q4_1, q5_1), four bytes of fifth bits (q5_0, q5_1), then the values. They
// must add up to block32_bytes, as in 2 + 4 + 16 = 22 for q5_0. Blocks of such sizes are not
// vector-aligned, hence the unaligned loads.
template <GgmlType T>
SONOLITH_AVX2 inline void load_block(const uint8_t* p, __m256 out[4]) {
  if constexpr (T == GgmlType::Q8_0) {
    const __m256 d = _mm256_set1_ps(half_at(p));
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 + 8 * k));
      out[k] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q)), d);
    }
  } else if constexpr (T == GgmlType::Q4_0) {
    const float d = half_at(p);
    __m128i lo, hi;
    nibbles(p + 2, lo, hi);
    // Nibbles are stored with a bias of 8, folded into the added term: nibble 11 becomes 11d - 8d
    // = 3d.
    unsigned_block(lo, hi, _mm256_set1_ps(d), _mm256_set1_ps(-8.0f * d), out);
  } else if constexpr (T == GgmlType::Q4_1) {
    __m128i lo, hi;
    nibbles(p + 4, lo, hi);
    unsigned_block(lo, hi, _mm256_set1_ps(half_at(p)), _mm256_set1_ps(half_at(p + 2)), out);
  } else if constexpr (T == GgmlType::Q5_0) {
    const float d = half_at(p);
    __m128i lo, hi, flo, fhi;
    nibbles(p + 6, lo, hi);
    fifth_bits(p + 2, flo, fhi);
    // Nibble and fifth bit share no bits, so OR adds them: nibble 5 with its fifth bit set is 21,
    // and 21d - 16d = 5d.
    unsigned_block(_mm_or_si128(lo, flo), _mm_or_si128(hi, fhi), _mm256_set1_ps(d), _mm256_set1_ps(-16.0f * d), out);
  } else if constexpr (T == GgmlType::Q5_1) {
    __m128i lo, hi, flo, fhi;
    nibbles(p + 8, lo, hi);
    fifth_bits(p + 4, flo, fhi);
    unsigned_block(_mm_or_si128(lo, flo), _mm_or_si128(hi, fhi), _mm256_set1_ps(half_at(p)),
                   _mm256_set1_ps(half_at(p + 2)), out);
  } else if constexpr (T == GgmlType::F16) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      out[k] = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)));
    }
  } else {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) out[k] = _mm256_loadu_ps(reinterpret_cast<const float*>(p) + 8 * k);
  }
}

// Bytes of 32 values of type T.
template <GgmlType T>
constexpr size_t block32_bytes() {
  if constexpr (T == GgmlType::F32) return 128;
  if constexpr (T == GgmlType::F16) return 64;
  return T == GgmlType::Q8_0 ? 34 : T == GgmlType::Q4_0 ? 18 : T == GgmlType::Q4_1 ? 20 : T == GgmlType::Q5_0 ? 22 : 24;
}

template <int A>
SONOLITH_AVX2 inline float sum(const __m256* acc) {
  __m256 s = acc[0];
#pragma GCC unroll 4
  for (int a = 1; a < A; ++a) s = _mm256_add_ps(s, acc[a]);
  return hsum(s);
}

// One output row at a time, front to back: the weights of a part are one stream the hardware
// prefetcher follows at full memory speed (interleaved rows, several streams a page apart, made it
// guess and fall behind), and software prefetches run further ahead, but never past the part's end,
// which another thread reads. Each activation block is loaded from L1 for every row. Each sum is
// split over several accumulators (as many as the registers allow), so that the chains of dependent
// multiply-adds do not hold the loop back. The small loops are unrolled by hand (pragmas): kept as
// loops, the accumulators would live in memory.
template <GgmlType T, int Rows>
SONOLITH_AVX2 void avx2_product_rows(const Matrix& w, int o0, int o1, const float* x, float* y, int ldy) {
  // AVX2 has 16 vector registers: three rows of 4 accumulators plus the 4 weight vectors fill
  // them. Four rows drop to 2 each, 8 + 4 = 12, since 4 each would leave no room for the weights.
  constexpr int A = Rows <= 3 ? 4 : 2;
  constexpr size_t kAhead = 4096;
  const int in = w.cols;
  const int whole = in / 32 * 32;
  constexpr size_t bb = block32_bytes<T>();
  // One past the last row of the part; used only as a bound for the prefetches, not read.
  const uint8_t* const end = w.row(o1);
  for (int o = o0; o < o1; ++o) {
    const uint8_t* row = w.row(o);
    __m256 acc[Rows][A];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
      for (int k = 0; k < A; ++k) acc[r][k] = _mm256_setzero_ps();
    }
    for (int i = 0; i < whole; i += 32) {
      const uint8_t* at = row + static_cast<size_t>(i / 32) * bb;
      if (at + kAhead < end) {
        _mm_prefetch(reinterpret_cast<const char*>(at + kAhead), _MM_HINT_T0);
        // Cache lines are 64 bytes, so only f32, with 128 bytes per 32 values, needs a second line
        // per step.
        if constexpr (bb > 64) _mm_prefetch(reinterpret_cast<const char*>(at + kAhead + 64), _MM_HINT_T0);
      }
      __m256 wv[4];
      load_block<T>(at, wv);
#pragma GCC unroll 4
      for (int r = 0; r < Rows; ++r) {
        const float* xr = x + static_cast<size_t>(r) * in + i;
#pragma GCC unroll 4
        // With A = 2, vectors 0 and 2 go to one accumulator and 1 and 3 to the other; with A = 4
        // each has its own.
        for (int k = 0; k < 4; ++k) acc[r][k % A] = _mm256_fmadd_ps(wv[k], _mm256_loadu_ps(xr + 8 * k), acc[r][k % A]);
      }
    }
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) y[static_cast<size_t>(r) * ldy + o] = sum<A>(acc[r]);
  }
  // Only the plain types have a tail (inputs not a multiple of 32): their rows are redone whole.
  if (whole < in) plain_product(w, o0, o1, x, Rows, y, ldy);
}

// Makes the row count a template argument so the inner loops unroll completely. The default case
// reads four rows of x, so it relies on the caller having clamped rows to 1-4.
template <GgmlType T>
SONOLITH_AVX2 void avx2_product(const Matrix& w, int o0, int o1, const float* x, int rows, float* y, int ldy) {
  switch (rows) {
    case 1:
      return avx2_product_rows<T, 1>(w, o0, o1, x, y, ldy);
    case 2:
      return avx2_product_rows<T, 2>(w, o0, o1, x, y, ldy);
    case 3:
      return avx2_product_rows<T, 3>(w, o0, o1, x, y, ldy);
    default:
      return avx2_product_rows<T, 4>(w, o0, o1, x, y, ldy);
  }
}

template <GgmlType T>
SONOLITH_AVX2 void avx2_to_f32(const Matrix& w, int r0, int n, float* dst) {
  const int in = w.cols;
  // For f32 and f16 with 80 columns, vectors convert the first 64 and dequantize_row the last 16.
  const int whole = in / 32 * 32;
  constexpr size_t bb = block32_bytes<T>();
  for (int r = 0; r < n; ++r) {
    const uint8_t* src = w.row(r0 + r);
    // The output is packed from dst whatever r0 is: with r0 = 8, row 8 lands at dst and row 9 at
    // dst + in.
    float* out = dst + static_cast<size_t>(r) * in;
    for (int i = 0; i < whole; i += 32) {
      __m256 v[4];
      load_block<T>(src + static_cast<size_t>(i / 32) * bb, v);
      for (int k = 0; k < 4; ++k) _mm256_storeu_ps(out + i + 8 * k, v[k]);
    }
    if (whole < in)
      dequantize_row(w.type, src + static_cast<size_t>(whole) * (T == GgmlType::F16 ? 2 : 4), out + whole, in - whole);
  }
}

// Op is a class template because a function template cannot be passed as a template argument;
// hence the small structs below. A type without a case here would return with the output
// unwritten, so a new type needs a case here as well as in load_block and block32_bytes.
template <template <GgmlType> class Op, class... Args>
void by_type(GgmlType type, Args&&... args) {
  switch (type) {
    case GgmlType::F32:
      return Op<GgmlType::F32>::run(args...);
    case GgmlType::F16:
      return Op<GgmlType::F16>::run(args...);
    case GgmlType::Q4_0:
      return Op<GgmlType::Q4_0>::run(args...);
    case GgmlType::Q4_1:
      return Op<GgmlType::Q4_1>::run(args...);
    case GgmlType::Q5_0:
      return Op<GgmlType::Q5_0>::run(args...);
    case GgmlType::Q5_1:
      return Op<GgmlType::Q5_1>::run(args...);
    case GgmlType::Q8_0:
      return Op<GgmlType::Q8_0>::run(args...);
  }
}

template <GgmlType T>
struct ProductOp {
  static void run(const Matrix& w, int o0, int o1, const float* x, int rows, float* y, int ldy) {
    avx2_product<T>(w, o0, o1, x, rows, y, ldy);
  }
};

template <GgmlType T>
struct ToF32Op {
  static void run(const Matrix& w, int r0, int n, float* dst) { avx2_to_f32<T>(w, r0, n, dst); }
};

#endif  // __x86_64__

}  // namespace

bool cpu_path_available(CpuPath path) {
  if (path == CpuPath::Plain) return true;
#if defined(__x86_64__)
  // All three are required: the kernels use fused multiply-adds and half-float conversions, which
  // are separate CPU features from AVX2. The static makes the query run once, also with several
  // threads calling.
  static const bool avx2 =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  return avx2;
#else
  return false;
#endif
}

CpuPath best_cpu_path() {
  static const CpuPath best = cpu_path_available(CpuPath::Avx2) ? CpuPath::Avx2 : CpuPath::Plain;
  return best;
}

void matrix_rows_product(CpuPath path, const Matrix& w, int o0, int o1, const float* x, int rows, float* y, int ldy) {
  // Bounds plain_product's sum array and the choice of template: 0 counts as 1, and rows past the
  // fourth are not computed.
  rows = std::clamp(rows, 1, kMaxProductRows);
#if defined(__x86_64__)
  // Asking for Avx2 on a CPU without it falls back to the plain path instead of hitting an illegal
  // instruction.
  if (path == CpuPath::Avx2 && cpu_path_available(CpuPath::Avx2)) {
    by_type<ProductOp>(w.type, w, o0, o1, x, rows, y, ldy);
    return;
  }
#endif
  plain_product(w, o0, o1, x, rows, y, ldy);
}

void matrix_rows_to_f32(CpuPath path, const Matrix& w, int r0, int n, float* dst) {
#if defined(__x86_64__)
  if (path == CpuPath::Avx2 && cpu_path_available(CpuPath::Avx2)) {
    by_type<ToF32Op>(w.type, w, r0, n, dst);
    return;
  }
#endif
  // Rows follow each other without padding, so n rows convert as one run. The count is widened
  // before multiplying, so it cannot overflow int.
  dequantize_row(w.type, w.row(r0), dst, static_cast<int64_t>(n) * w.cols);
}

}  // namespace sonolith::whisper
