#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "speech/whisper/quant.h"

namespace sonolith::whisper {
namespace {

// The bulk conversion (vector code) agrees bit for bit with the scalar one for every half, including
// subnormals, signed zeros, infinities and NaNs, and for lengths that leave a tail.
TEST(WhisperQuant, HalfConversionMatchesScalarForEveryValue) {
  constexpr int64_t kCount = 1 << 16;
  std::vector<uint8_t> raw(2 * kCount);
  for (int64_t i = 0; i < kCount; ++i) {
    raw[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(i & 0xff);
    raw[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(i >> 8);
  }
  ThreadPool pool(3);
  for (const int64_t n : {kCount, kCount - 5, int64_t{3}}) {
    std::vector<float> out(static_cast<size_t>(n), -1.0f);
    dequantize(pool, GgmlType::F16, raw.data(), out.data(), n);
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(out[static_cast<size_t>(i)]),
                std::bit_cast<uint32_t>(f16_to_f32(static_cast<uint16_t>(i))))
          << "half " << std::hex << i << " of " << std::dec << n;
    }
  }
}

TEST(WhisperQuant, ScalarHalfConversionKnownValues) {
  EXPECT_EQ(f16_to_f32(0x3c00), 1.0f);
  EXPECT_EQ(f16_to_f32(0xc000), -2.0f);
  EXPECT_EQ(f16_to_f32(0x0001), 5.9604645e-8f);  // smallest subnormal
  EXPECT_EQ(f16_to_f32(0x7bff), 65504.0f);
  EXPECT_EQ(f16_to_f32(0xfc00), -INFINITY);
}

}  // namespace
}  // namespace sonolith::whisper
