/*
 * Prepares prompts for sending and cleans up texts that come back from a provider. The functions
 * share no state and return new strings, leaving their input alone; build_system_prompt is built
 * from replace_all and trim_white_space.
 */
#include "managers/post_process/post_process_text.h"

#include "base/unicode.h"

#include <nlohmann/json.hpp>

#include <array>

namespace velmar::post_process {
// A stray byte is content, each on its own.
std::string trim_white_space(std::string_view text) {
  return std::string(base::unicode::trim_white_space(text, base::utf8::Check::structure));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` matches at every position without moving `pos` forward, so the loop below
  // would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  // The search goes on behind the match in the source, so inserted text is never searched again: a
  // transcription that itself contains "${output}" stays as it is. Replacing "aa" by "b" in "aaa"
  // gives "ba".
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string build_system_prompt(std::string_view prompt) {
  // Trimming comes last because removing the placeholder can bare white space: "Fix this:
  // ${output}" becomes "Fix this:".
  return trim_white_space(replace_all(prompt, kOutputPlaceholder, ""));
}

std::string strip_invisible_chars(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kInvisible = {"\u200B", "\u200C", "\u200D", "\uFEFF"};
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool skipped = false;
    for (auto mark : kInvisible) {
      // Each mark starts with a UTF-8 lead byte, so in well-formed text a match cannot begin
      // inside another character. Near the end substr returns a shorter piece, which simply does
      // not match.
      if (text.substr(pos, mark.size()) == mark) {
        pos += mark.size();
        skipped = true;
        break;
      }
    }
    if (!skipped) out.push_back(text[pos++]);
  }
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  // Dumping as a JSON string replaces the broken bytes but also adds quotes and escapes; parsing
  // the result takes those away again and leaves only the repair.
  const std::string quoted =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace velmar::post_process
