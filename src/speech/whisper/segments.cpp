#include "speech/whisper/segments.h"

#include "base/unicode.h"

#include <fmt/format.h>

#include <algorithm>

namespace sonolith::whisper {

std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = b[i];
    size_t need = 0;
    unsigned lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return Utf8Fault{i, 1};
    }
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      const unsigned cc = b[i + k];
      const bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xbf);
      if (!ok) return Utf8Fault{i, k};
    }
    i += need + 1;
  }
  return std::nullopt;
}

namespace {

// Bytes of the UTF-8 sequence that starts with byte c.
size_t sequence_length(unsigned char c) { return c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4; }

// The code point of valid UTF-8 that starts at byte i.
uint32_t code_point_at(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t len = sequence_length(c);
  uint32_t cp = len == 1 ? c : c & (0x7fu >> len);
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3fu);
  return cp;
}

// Valid UTF-8 without white space at either end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && base::unicode::is_white_space(code_point_at(s, 0))) {
    s.remove_prefix(std::min(s.size(), sequence_length(static_cast<unsigned char>(s.front()))));
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    if (!base::unicode::is_white_space(code_point_at(s, start))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

Result<TranscriptionResult> segments_to_result(const std::vector<RawSegment>& segments) {
  TranscriptionResult result;
  result.segments.emplace();
  std::string text;
  for (const auto& seg : segments) {
    if (auto fault = find_utf8_fault(seg.text)) {
      if (fault->error_len) {
        return EngineError::inference(
            fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}", fault->valid_up_to,
                        *fault->error_len));
      }
      return EngineError::inference(
          fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}", fault->valid_up_to));
    }
    const float start = static_cast<float>(seg.t0) / 100.0f;
    const float end = static_cast<float>(seg.t1) / 100.0f;
    result.segments->push_back({seg.text, start, end});
    text += seg.text;
  }
  result.text = std::string(trim(text));
  return result;
}

}  // namespace sonolith::whisper
