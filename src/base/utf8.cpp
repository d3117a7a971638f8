/*
 * Decodes UTF-8 one sequence at a time; the validity test, the repair and the conversion to code
 * points are loops over decode(). The lead byte gives the length, and each further byte is checked
 * before its six bits are added. On a bad sequence is_valid stops, while the other two emit U+FFFD
 * and move by step(), so in E2 41 the "A" after the broken lead survives.
 */
#include "base/utf8.h"

namespace base::utf8 {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The bytes a sequence with this lead byte has, or 0 when it cannot lead one.
std::size_t length_for_lead(unsigned char lead, Check check) {
  if (lead < 0x80) return 1;
  if (check == Check::full) {
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; leads from F5
    // up would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
  }
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The second byte's range that keeps a sequence well-formed: none overlong, no surrogate, nothing past U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return is_continuation(b);
  }
}

}  // namespace

Decoded decode(std::string_view s, std::size_t pos, Check check) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  const std::size_t length = length_for_lead(lead, check);
  if (length == 1) return {lead, 1, true, false};
  if (length == 0) return {};
  // The mask keeps the lead's payload bits. For length 3 it is 0x7F >> 3 = 0x0F, so E2 82 AC gives
  // 0x2, then 0x82, then 0x20AC.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= s.size()) return {kReplacement, k, false, true};
    const auto b = static_cast<unsigned char>(s[pos + k]);
    const bool fits = check == Check::full && k == 1 ? second_byte_fits(lead, b) : is_continuation(b);
    if (!fits) return {kReplacement, k, false, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true, false};
}

bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string to_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode(s, i);
    if (d.valid)
      out.append(s.substr(i, d.length));
    else
      out.append("\xEF\xBF\xBD");
    i += d.step();
  }
  return out;
}

std::u32string code_points(std::string_view s, Check check) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode(s, i, check);
    out.push_back(d.code_point);
    i += d.step();
  }
  return out;
}

}  // namespace base::utf8
