#pragma once
#include <cstdint>
#include <limits>

namespace velmar::history {

// a + b, held at the 64-bit limits instead of overflowing: stored counts come from a file anyone may edit.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace velmar::history
