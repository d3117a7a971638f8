/*
 * Checks each segment's text for valid UTF-8, then builds the timed segment list and the joined
 * transcript in one pass. The first bad segment ends the conversion with an error, and no partial
 * result is returned.
 */
#include "speech/whisper/segments.h"

#include "base/unicode.h"
#include "base/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace sonolith::whisper {

std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto decoded = base::utf8::decode(s, i);
    if (!decoded.valid) {
      // No length is given for a cut-off character, which selects the shorter error message below.
      if (decoded.truncated) return Utf8Fault{i, std::nullopt};
      return Utf8Fault{i, decoded.length};
    }
    i += decoded.length;
  }
  return std::nullopt;
}

Result<TranscriptionResult> segments_to_result(const std::vector<RawSegment>& segments) {
  TranscriptionResult result;
  // Created before the loop, so an empty input still yields a list, with nothing in it.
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
    // Texts are joined without a separator, so spacing between segments must come from the
    // segments themselves.
    text += seg.text;
  }
  result.text = std::string(base::unicode::trim_white_space(text));
  return result;
}

}  // namespace sonolith::whisper
