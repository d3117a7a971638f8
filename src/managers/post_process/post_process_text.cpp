#include "managers/post_process/post_process_text.h"

#include "base/unicode.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace velmar::post_process {
namespace {

struct Decoded {
  std::uint32_t cp;
  std::size_t length;
};

// The code point starting at `pos`, or none for a byte that does not start a well-formed sequence.
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return Decoded{cp, length};
}

// Start offsets of the white-space-free core, walking code points; a malformed byte counts as content.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  auto decoded = decode_at(text, pos);
  if (!decoded) return false;
  length = decoded->length;
  return base::unicode::is_white_space(decoded->cp);
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < text.size() && white_space_at(text, begin, length)) begin += length;
  // Walk forward to find the end of the last character that is not white space.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    const bool space = white_space_at(text, pos, length);
    if (!decode_at(text, pos)) length = 1;
    pos += length;
    if (!space) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string build_system_prompt(std::string_view prompt) {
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
  const std::string quoted =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace velmar::post_process
