#pragma once
// Turning raw Whisper segments (10 ms units, bytes) into the library's TranscriptionResult.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/engine_error.h"
#include "speech/speech_model.h"
#include "speech/whisper/decoding.h"

namespace sonolith::whisper {

struct Utf8Fault {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;  // absent when the text ends inside a character
};

// The first invalid UTF-8 sequence of the bytes, if any.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// Segment texts must be UTF-8; times become seconds (t / 100); the whole text is trimmed.
Result<TranscriptionResult> segments_to_result(const std::vector<RawSegment>& segments);

}  // namespace sonolith::whisper
