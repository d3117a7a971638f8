/*
 * Splits UTF-8 text into views and answers character questions through ICU. code_points does the
 * decoding and tokens builds on it. Both return views into the caller's text, which must outlive
 * them, whereas the case mappings go through UTF-16 and return new strings.
 */
#include "audio_toolkit/unicode_text.h"

#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmar::audio_toolkit::text {

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  // A code point takes at least one byte, so this is always enough.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU indexes with 32-bit integers, so the text must stay below 2 GiB.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past the sequence and sets c negative if it is ill-formed. The view still covers the
    // original bytes, so joining all views restores the text.
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    out.push_back({static_cast<std::uint32_t>(c), text.substr(start, i - start)});
  }
  return out;
}

// `start` is npos outside a token. In "ab  c" the first space closes "ab", the second finds no
// open token and adds nothing, and "c" is closed after the loop.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  std::size_t offset = 0;
  for (const auto& cp : code_points(text)) {
    if (base::unicode::is_white_space(cp.value)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, offset - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = offset;
    }
    offset += cp.bytes.size();
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

bool is_alphabetic(std::uint32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_alphanumeric(std::uint32_t cp) {
  if (is_alphabetic(cp)) return true;
  const auto type = u_charType(static_cast<UChar32>(cp));
  // The number classes go beyond decimal digits: "½" and "Ⅷ" count as well.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_uppercase(std::uint32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// The root locale keeps the result independent of the machine's language; Turkish rules, for
// instance, would lower-case "I" to a dotless "ı".
std::string to_lower(std::string_view text) { return utf8(unicode(text).toLower(icu::Locale::getRoot())); }
std::string to_upper(std::string_view text) { return utf8(unicode(text).toUpper(icu::Locale::getRoot())); }

}  // namespace velmar::audio_toolkit::text
