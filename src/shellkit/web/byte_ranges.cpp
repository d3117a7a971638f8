/*
 * Reads a Range header against a file's size and decides between the whole file, a list of parts
 * and "unsatisfiable". parse_ranges turns the header into clamped ranges, and answer_ranges sorts
 * and merges them. The two failures stay apart on the way: no list means a malformed header, an
 * empty list means a well-formed one that matches nothing.
 */
#include "shellkit/web/byte_ranges.h"

#include "base/ascii_text.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace shellkit::web {
namespace {

// The whole text must be digits: a sign, a trailing character as in "12x", an empty text or a
// value beyond 64 bits gives nothing.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The satisfiable ranges in header order, clamped to the file; nothing for a malformed header.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size) {
  std::string_view h = base::ascii::trim(header);
  if (!h.starts_with("bytes=")) return std::nullopt;
  std::vector<ByteRange> out;
  std::string_view rest = h.substr(6);
  // A set naming no range at all can't be used, like any other malformed one.
  if (base::ascii::trim(rest).empty()) return std::nullopt;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view part = base::ascii::trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto dash = part.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto a = part.substr(0, dash);
    auto b = part.substr(dash + 1);
    if (a.empty()) {  // suffix range: the last n bytes
      auto n = parse_number(b);
      if (!n) return std::nullopt;
      // "-0", or a suffix of an empty file, is well formed but selects no byte, so it is passed
      // over and does not spoil the header.
      if (*n == 0 || size == 0) continue;
      // For 1000 bytes, "-200" gives 800-999. The min keeps the unsigned subtraction from
      // wrapping: "-5000" gives 0-999.
      out.push_back({size - std::min(*n, size), size - 1});
      continue;
    }
    auto first = parse_number(a);
    if (!first) return std::nullopt;
    // The zero avoids wrapping below 0 for an empty file; no range uses it, since first >= size
    // then drops them all.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
      auto l = parse_number(b);
      // A reversed range such as "5-2" makes the whole header malformed, even after valid parts.
      if (!l || *l < *first) return std::nullopt;
      last = std::min(*l, last);
    }
    if (*first >= size) continue;
    out.push_back({*first, last});
  }
  return out;
}

}  // namespace

RangeAnswer answer_ranges(std::string_view header, std::uint64_t size) {
  auto ranges = parse_ranges(header, size);
  if (!ranges) return {};
  if (ranges->empty()) return {RangeAnswer::Kind::unsatisfiable, {}};
  // Merging compares each range with the last merged one only, which needs ascending starts.
  std::sort(ranges->begin(), ranges->end(), [](const ByteRange& x, const ByteRange& y) { return x.first < y.first; });
  std::vector<ByteRange> merged;
  for (const auto& r : *ranges) {
    // 0-99 and 100-199 touch (100 <= 99 + 1) and become 0-199. The +1 cannot overflow, as last was
    // clamped below the size.
    if (!merged.empty() && r.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, r.last);
    else
      merged.push_back(r);
  }
  // Counted after merging, so twenty touching ranges still pass as one part.
  if (merged.size() > kMaxAnsweredRanges) return {};
  return {RangeAnswer::Kind::parts, std::move(merged)};
}

}  // namespace shellkit::web
