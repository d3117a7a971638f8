/*
 * Turns the downloaded vocabulary into the text the engine reads, in two steps that the
 * installation runs in order. The raw body is first decoded to UTF-8 by way of ICU's UTF-16 form,
 * and only then rewritten line by line. Neither step keeps state between calls. A line that does
 * not parse is skipped, while an id above the limit or an unusable charset ends the step with an
 * error.
 */
#include "managers/model/gigaam_vocab.h"

#include "base/ascii_text.h"
#include "base/unicode.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>
#include <vector>

namespace velmar::model {
namespace {

// Digits only, after at most one '+', which std::from_chars would not take itself. A number too
// large for 64 bits gives no value, just like text that is no number.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return "";
  // The search runs on a lowered copy but the value is cut from the original at the same offset.
  // From `text/plain; charset="utf-8"; x=1` the cut at ';' leaves `"utf-8"` and the last step
  // strips the quotes.
  const auto at = base::ascii::lower(*content_type).find("charset=");
  if (at == std::string::npos) return "";
  std::string value = content_type->substr(at + 8);
  value = value.substr(0, value.find(';'));
  std::erase_if(value, [](char c) { return c == '"' || c == '\'' || c == ' '; });
  return value;
}

}  // namespace

base::Result<std::string> normalize_gigaam_vocab(std::string_view text) {
  std::string out;
  std::uint64_t largest = 0;
  bool blank_seen = false;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    ++line_number;
    line = base::unicode::trim_end(line);
    if (line.empty()) continue;
    // The last space separates the id, so a token may hold spaces itself: "a b 7" is token "a b"
    // with id 7. Only the line's end was trimmed, so " 5" still has its space and gives an empty
    // token, written as the blank.
    const auto space = line.rfind(' ');
    if (space == std::string_view::npos) continue;
    const auto token = line.substr(0, space);
    const auto id = parse_id(line.substr(space + 1));
    if (!id) continue;
    if (*id > kMaxVocabularyId)
      return base::err("Vocabulary line " + std::to_string(line_number) + " has the id " + std::to_string(*id) +
                       ", above the largest allowed id " + std::to_string(kMaxVocabularyId));
    largest = std::max(largest, *id);
    if (token.empty() || token == "<blk>") {
      out += "<blk> " + std::to_string(*id) + "\n";
      blank_seen = true;
    } else {
      out.append(token);
      out += " " + std::to_string(*id) + "\n";
    }
  }
  // With ids 0 to 256 and no blank line, this appends "<blk> 257". The limit on ids also keeps the
  // addition from overflowing.
  if (!blank_seen) out += "<blk> " + std::to_string(largest + 1) + "\n";
  return out;
}

base::Result<std::string> decode_text_body(std::string_view body, const std::optional<std::string>& content_type) {
  const std::string charset = charset_of(content_type);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(
      ucnv_open(charset.empty() ? "UTF-8" : charset.c_str(), &status), &ucnv_close);
  if (U_FAILURE(status)) return base::err("Unsupported character set: " + charset);
  // Undecodable input becomes U+FFFD (the converter's default substitution for Unicode output).
  std::vector<UChar> wide(body.size() + 1);
  status = U_ZERO_ERROR;
  const auto wide_len = ucnv_toUChars(converter.get(), wide.data(), static_cast<std::int32_t>(wide.size()), body.data(),
                                      static_cast<std::int32_t>(body.size()), &status);
  if (U_FAILURE(status)) return base::err(std::string("Failed to decode the text: ") + u_errorName(status));
  // A byte-order mark arrives as the single unit U+FEFF. Left in, it would become part of the
  // first token.
  std::int32_t start = (wide_len > 0 && wide[0] == 0xFEFF) ? 1 : 0;
  // One UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
  // units, so this always suffices; the extra byte is room for the terminator. The units FEFF 0041
  // give a buffer of 4 bytes, cut to 1 below.
  std::string out(static_cast<std::size_t>(wide_len - start) * 3 + 1, '\0');
  std::int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &out_len, wide.data() + start, wide_len - start,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return base::err(std::string("Failed to decode the text: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace velmar::model
