#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmar::history {

// Rounds half away from zero into a 64-bit integer, saturating at the ends; not-a-number gives 0.
inline std::int64_t round_to_int64(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace velmar::history
