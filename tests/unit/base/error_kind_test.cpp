#include "base/result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

// Two modules' kinds with the same numbers.
enum class First : std::uint16_t { Zero = 0, One = 1 };
enum Second : std::uint16_t { kSecondZero = 0, kSecondOne = 1 };

TEST(ErrorKind, AKindReadsOnlyAsItsOwnEnum) {
  const base::Error first = base::err("first", First::One);
  EXPECT_TRUE(first.kind == First::One);
  EXPECT_FALSE(first.kind == kSecondOne);
  EXPECT_EQ(first.kind.as<First>(), First::One);
  EXPECT_EQ(first.kind.as<Second>(), std::nullopt);

  // Zero is a kind of its enum like any other, neither another enum's zero nor the absence of a kind.
  const base::Error zero = base::err("zero", kSecondZero);
  EXPECT_FALSE(zero.kind == First::Zero);
  EXPECT_FALSE(zero.kind == base::ErrorKind{});
  EXPECT_EQ(zero.kind.as<Second>(), kSecondZero);

  const base::Error none = base::err("none");
  EXPECT_EQ(none.kind.as<First>(), std::nullopt);
  EXPECT_EQ(none.kind.as<Second>(), std::nullopt);
}

}  // namespace
