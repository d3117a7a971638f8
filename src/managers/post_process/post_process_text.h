#pragma once
// Text helpers of post-processing: white-space trimming by the Unicode property, the prompt placeholder,
// the invisible characters a model may leave in its answer, and UTF-8 repair of texts read from the wire.
#include <string>
#include <string_view>

namespace velmar::post_process {

// Marks where the transcription goes in a prompt text.
inline constexpr std::string_view kOutputPlaceholder = "${output}";

// `text` without leading and trailing characters of the Unicode White_Space property (UTF-8).
std::string trim_white_space(std::string_view text);

// Every occurrence of `from` replaced by `to`, scanning left to right without overlap.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The prompt text as a system message: every placeholder removed, then trimmed.
std::string build_system_prompt(std::string_view prompt);

// `text` without U+200B, U+200C, U+200D and U+FEFF; everything else kept in order, nothing trimmed.
std::string strip_invisible_chars(std::string_view text);

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace velmar::post_process
