#pragma once
// The Range header of an "asset" request, read against the file's size. The answer never holds more of
// the file than the file itself: overlapping and touching ranges are merged, and a header asking for more
// than kMaxAnsweredRanges separate parts is answered with the whole file.
#include <cstdint>
#include <string_view>
#include <vector>

namespace shellkit::web {

inline constexpr std::size_t kMaxAnsweredRanges = 16;

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive

  bool operator==(const ByteRange&) const = default;
};

struct RangeAnswer {
  enum class Kind { whole_file, parts, unsatisfiable } kind = Kind::whole_file;
  std::vector<ByteRange> parts;  // ascending, disjoint and not touching; only for `parts`
};

// "bytes=a-b, c-, -n": a header that is not a well-formed byte-range set (an empty set among them) gives the
// whole file; one whose ranges all lie past the end of the file is unsatisfiable.
RangeAnswer answer_ranges(std::string_view header, std::uint64_t size);

}  // namespace shellkit::web
