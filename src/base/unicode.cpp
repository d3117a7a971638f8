#include "base/unicode.h"

namespace base::unicode {

std::string_view trim_start(std::string_view s, utf8::Check check) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto d = utf8::decode(s, begin, check);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  return s.substr(begin);
}

std::string_view trim_end(std::string_view s, utf8::Check check) {
  // Walking forward keeps the sequences where decoding from the start puts them, whatever stray bytes come first.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto d = utf8::decode(s, pos, check);
    pos += d.step();
    if (!d.valid || !is_white_space(d.code_point)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s, utf8::Check check) {
  return trim_end(trim_start(s, check), check);
}

}  // namespace base::unicode
