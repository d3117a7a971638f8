/*
 * Converts between 32-bit floats and the half-precision and 32-value block layouts, in both
 * directions. A quantized block starts with its scale as a half float, followed where the type has
 * them by a minimum and 32 fifth bits, and then the packed codes. The pooled conversion cuts the
 * input at block boundaries and hands each range to the single-threaded row function, so ranges
 * never share a block. The quantizer writes the same offsets that the row function reads, so a
 * layout change must be made on both sides and in the block size table.
 */
#include "speech/whisper/quant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "speech/whisper/vec8.h"

namespace sonolith::whisper {

// Numbers are mapped one by one instead of cast, so a gap such as 4 or 5 gives nothing rather than
// an enum value that the switches below don't handle.
std::optional<GgmlType> ggml_type_from_int(int32_t value) {
  switch (value) {
    case 0:
      return GgmlType::F32;
    case 1:
      return GgmlType::F16;
    case 2:
      return GgmlType::Q4_0;
    case 3:
      return GgmlType::Q4_1;
    case 6:
      return GgmlType::Q5_0;
    case 7:
      return GgmlType::Q5_1;
    case 8:
      return GgmlType::Q8_0;
    default:
      return std::nullopt;
  }
}

const char* ggml_type_name(GgmlType type) {
  switch (type) {
    case GgmlType::F32:
      return "f32";
    case GgmlType::F16:
      return "f16";
    case GgmlType::Q4_0:
      return "q4_0";
    case GgmlType::Q4_1:
      return "q4_1";
    case GgmlType::Q5_0:
      return "q5_0";
    case GgmlType::Q5_1:
      return "q5_1";
    case GgmlType::Q8_0:
      return "q8_0";
  }
  return "?";
}

int64_t ggml_block_values(GgmlType type) { return (type == GgmlType::F32 || type == GgmlType::F16) ? 1 : 32; }

// Each sum lists the block's fields in storage order: scale, minimum, fifth bits, codes. Q5_0, for
// example, takes 2 + 4 + 16 = 22 bytes for 32 values.
int64_t ggml_block_bytes(GgmlType type) {
  switch (type) {
    case GgmlType::F32:
      return 4;
    case GgmlType::F16:
      return 2;
    case GgmlType::Q4_0:
      return 2 + 16;
    case GgmlType::Q4_1:
      return 2 + 2 + 16;
    case GgmlType::Q5_0:
      return 2 + 4 + 16;
    case GgmlType::Q5_1:
      return 2 + 2 + 4 + 16;
    case GgmlType::Q8_0:
      return 2 + 32;
  }
  return 0;
}

float f16_to_f32(uint16_t h) {
  const uint32_t sign = uint32_t{h & 0x8000u} << 16;
  const uint32_t exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ffu;
  uint32_t bits;
  if (exp == 0x1f) {
    bits = sign | 0x7f800000u | (mant << 13);
  } else if (exp != 0) {
    // Adding 112 moves the exponent from bias 15 to bias 127: 0x3c00 has exponent 15, which
    // becomes 127, giving 1.0.
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  } else if (mant == 0) {
    bits = sign;
  } else {  // subnormal: normalise
    // The mantissa is shifted until its leading one reaches bit 10, and the exponent drops by one
    // per shift. The smallest half, mantissa 1, takes ten shifts and ends at exponent 103, which
    // is 2^-24. The loop ends because a zero mantissa was handled above.
    uint32_t e = 113;
    while ((mant & 0x400u) == 0) {
      mant <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mant & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(bits);
}

uint16_t f32_to_f16(float value) {
  const uint32_t x = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const int32_t exp = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mant = x & 0x7fffffu;
  // A NaN keeps one mantissa bit set; without it the result would read as infinity.
  if (((x >> 23) & 0xff) == 0xff) return static_cast<uint16_t>(sign | 0x7c00u | (mant ? 0x200u : 0));
  if (exp >= 0x1f) return static_cast<uint16_t>(sign | 0x7c00u);
  if (exp <= 0) {
    // Magnitudes below 2^-25 are less than half of the smallest subnormal and become a signed
    // zero. This also catches float subnormals, which lack the implicit bit added next.
    if (exp < -10) return static_cast<uint16_t>(sign);
    mant |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - exp);
    uint32_t half = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1);
    const uint32_t mid = 1u << (shift - 1);
    if (rest > mid || (rest == mid && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  // Exponent and mantissa sit side by side, so a carry from rounding moves into the exponent by
  // itself: 65520 lies halfway above the largest half, 0x7bff, and rounds to 0x7c00, infinity.
  uint32_t half = (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  const uint32_t rest = mant & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;  // round to nearest even
  return static_cast<uint16_t>(sign | half);
}

namespace {

uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t load_u32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One block of 32 values: (q - bias) * d + m, q from low/high nibbles and optional fifth bits.
void nibbles_to_floats(const uint8_t* qs, uint32_t fifth, bool has_fifth, int bias, float d, float m, float* dst) {
  // Byte j holds value j in its low nibble and value j + 16 in its high one, not two neighbours.
  // The fifth bits follow the same numbering, so a nibble of 3 with its bit set is code 19, or 3 *
  // d with bias 16.
  for (int j = 0; j < 16; ++j) {
    int lo = qs[j] & 0x0f;
    int hi = qs[j] >> 4;
    if (has_fifth) {
      lo |= static_cast<int>((fifth >> j) & 1u) << 4;
      hi |= static_cast<int>((fifth >> (j + 16)) & 1u) << 4;
    }
    dst[j] = static_cast<float>(lo - bias) * d + m;
    dst[j + 16] = static_cast<float>(hi - bias) * d + m;
  }
}

using v8u16 = uint16_t __attribute__((vector_size(16)));
using v8u = uint32_t __attribute__((vector_size(32)));  // unsigned: wrap-around in unused lanes is defined

// Eight halves to floats without branches (exact, subnormals, infinities and NaNs included): the
// exponent is rebiased, and subnormals are scaled through a float subtraction.
SONOLITH_VECTOR_CLONES
void halves_to_floats(const uint8_t* src, float* dst, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    v8u16 h;
    std::memcpy(&h, src + 2 * i, sizeof h);
    const v8u x = __builtin_convertvector(h, v8u);
    v8u o = (x & 0x7fffu) << 13;
    const v8u exp = o & (0x1fu << 23);
    o += (127u - 15u) << 23;
    // Infinities and NaNs need exponent 255, so they get a second 112: 31 + 112 + 112.
    o = exp == (0x1fu << 23) ? o + ((128u - 16u) << 23) : o;
    // With exponent 113 the lane reads as 2^-14 * (1 + m / 1024), and subtracting 2^-14 leaves m *
    // 2^-24, the subnormal's value. It is computed for all lanes but kept only where the exponent
    // was zero.
    const v8f sub = std::bit_cast<v8f>(o + (1u << 23)) - std::bit_cast<v8f>(v8u{} + (113u << 23));
    o = exp == 0u ? std::bit_cast<v8u>(sub) : o;
    o |= (x & 0x8000u) << 16;
    store8(dst + i, std::bit_cast<v8f>(o));
  }
  for (; i < n; ++i) dst[i] = f16_to_f32(load_u16(src + 2 * i));
}

}  // namespace

void dequantize_row(GgmlType type, const uint8_t* src, float* dst, int64_t n) {
  const int64_t bytes = ggml_block_bytes(type);
  switch (type) {
    case GgmlType::F32:
      std::memcpy(dst, src, static_cast<size_t>(n) * 4);
      return;
    case GgmlType::F16:
      halves_to_floats(src, dst, n);
      return;
    default:
      break;
  }
  // Only whole blocks are converted: with n = 40, the last 8 values of dst would stay unwritten.
  for (int64_t b = 0; b < n / 32; ++b) {
    const uint8_t* p = src + b * bytes;
    float* out = dst + b * 32;
    const float d = f16_to_f32(load_u16(p));
    switch (type) {
      case GgmlType::Q4_0:
        nibbles_to_floats(p + 2, 0, false, 8, d, 0.0f, out);
        break;
      case GgmlType::Q4_1:
        nibbles_to_floats(p + 4, 0, false, 0, d, f16_to_f32(load_u16(p + 2)), out);
        break;
      case GgmlType::Q5_0:
        nibbles_to_floats(p + 6, load_u32(p + 2), true, 16, d, 0.0f, out);
        break;
      case GgmlType::Q5_1:
        nibbles_to_floats(p + 8, load_u32(p + 4), true, 0, d, f16_to_f32(load_u16(p + 2)), out);
        break;
      case GgmlType::Q8_0:
        for (int j = 0; j < 32; ++j) out[j] = static_cast<float>(static_cast<int8_t>(p[2 + j])) * d;
        break;
      default:
        break;
    }
  }
}

void dequantize(ThreadPool& pool, GgmlType type, const uint8_t* src, float* dst, int64_t n) {
  const int64_t values = ggml_block_values(type);
  const int64_t bytes = ggml_block_bytes(type);
  // Parts of whole blocks, at least 64 K values each.
  const int64_t per_part = std::max<int64_t>(values, (int64_t{1} << 16) / values * values);
  const int64_t parts = (n + per_part - 1) / per_part;
  // A single part stays on the calling thread, as the minimum for going parallel is two.
  pool.parallel_for(parts, 2, [&](int64_t p0, int64_t p1) {
    const int64_t v0 = p0 * per_part;
    const int64_t v1 = std::min(n, p1 * per_part);
    // v0 is a multiple of the block size, so the division is exact: value 65536 of a Q4_0 row
    // starts at byte 65536 / 32 * 18 = 36864.
    dequantize_row(type, src + v0 / values * bytes, dst + v0, v1 - v0);
  });
}

namespace {

void store_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xff);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void quantize_row(GgmlType type, const float* src, uint8_t* dst, int64_t n) {
  if (type == GgmlType::F32) {
    std::memcpy(dst, src, static_cast<size_t>(n) * 4);
    return;
  }
  if (type == GgmlType::F16) {
    for (int64_t i = 0; i < n; ++i) store_u16(dst + 2 * i, f32_to_f16(src[i]));
    return;
  }
  const int64_t bytes = ggml_block_bytes(type);
  for (int64_t b = 0; b < n / 32; ++b) {
    const float* x = src + b * 32;
    uint8_t* p = dst + b * bytes;
    float lo = x[0], hi = x[0], amax = 0.0f, signed_max = 0.0f;
    for (int j = 0; j < 32; ++j) {
      lo = std::min(lo, x[j]);
      hi = std::max(hi, x[j]);
      // The strict comparison keeps the first of several values with equal magnitude, and its sign
      // decides the sign of the scale below.
      if (std::abs(x[j]) > amax) {
        amax = std::abs(x[j]);
        signed_max = x[j];
      }
    }
    uint8_t q[32];
    switch (type) {
      case GgmlType::Q8_0: {
        const float d = amax / 127.0f;
        // A block of zeros has scale 0; an inverse of 0 avoids dividing by it.
        const float id = d != 0.0f ? 1.0f / d : 0.0f;
        store_u16(p, f32_to_f16(d));
        for (int j = 0; j < 32; ++j) p[2 + j] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(x[j] * id)));
        // Q8_0 has already written its bytes, so it skips the nibble packing after the switch.
        continue;
      }
      case GgmlType::Q4_0:
      case GgmlType::Q5_0: {
        const int levels = type == GgmlType::Q4_0 ? 8 : 16;
        // The value of largest magnitude gets code 0, the end of the range that reaches a full
        // `levels` steps from zero. For Q4_0 with 4.0 as that value, d is -0.5 and code 0 decodes
        // to (0 - 8) * -0.5 = 4.0.
        const float d = signed_max / -static_cast<float>(levels);
        const float id = d != 0.0f ? 1.0f / d : 0.0f;
        store_u16(p, f32_to_f16(d));
        for (int j = 0; j < 32; ++j) {
          // The opposite extreme would land one past the top code: -4.0 in that block gives 16, is
          // capped to 15 and decodes to -3.5.
          q[j] = static_cast<uint8_t>(std::min(2 * levels - 1, static_cast<int>(x[j] * id + levels + 0.5f)));
        }
        break;
      }
      case GgmlType::Q4_1:
      case GgmlType::Q5_1: {
        const int top = type == GgmlType::Q4_1 ? 15 : 31;
        // The range is spread from code 0 at lo to the top code at hi. For Q4_1 with lo = -1 and
        // hi = 2, d is 0.2 and 0.0 gets code 5. A constant block has d = 0 and decodes from its
        // minimum alone.
        const float d = (hi - lo) / static_cast<float>(top);
        const float id = d != 0.0f ? 1.0f / d : 0.0f;
        store_u16(p, f32_to_f16(d));
        store_u16(p + 2, f32_to_f16(lo));
        for (int j = 0; j < 32; ++j)
          q[j] = static_cast<uint8_t>(std::min(top, static_cast<int>((x[j] - lo) * id + 0.5f)));
        break;
      }
      default:
        break;
    }
    const bool fifth = type == GgmlType::Q5_0 || type == GgmlType::Q5_1;
    // Offset of the packed nibbles, equal to the header size that dequantize_row skips for the
    // type.
    const int head = type == GgmlType::Q4_0 ? 2 : type == GgmlType::Q5_1 ? 8 : type == GgmlType::Q4_1 ? 4 : 6;
    uint32_t qh = 0;
    for (int j = 0; j < 16; ++j) {
      p[head + j] = static_cast<uint8_t>((q[j] & 0x0f) | ((q[j + 16] & 0x0f) << 4));
      qh |= static_cast<uint32_t>((q[j] >> 4) & 1) << j;
      qh |= static_cast<uint32_t>((q[j + 16] >> 4) & 1) << (j + 16);
    }
    if (fifth) {
      // The fifth bits follow the scale, and in Q5_1 the minimum too, lowest byte first as
      // load_u32 expects.
      uint8_t* h = p + (type == GgmlType::Q5_0 ? 2 : 4);
      for (int k = 0; k < 4; ++k) h[k] = static_cast<uint8_t>(qh >> (8 * k));
    }
  }
}

}  // namespace sonolith::whisper
