/*
 * Filters a text byte by byte, without decoding it, so that only its printable content, line
 * breaks and tabs are left.
 */
#include "dictation/typeable_text.h"

namespace velmar::dictation {

std::string typeable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) continue;
    // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // Drops the second byte too: 0xC2 0x85 goes whole, while 0xC2 0xA9 keeps both bytes.
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace velmar::dictation
