#include "speech/gigaam/vocabulary.h"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/log.h"
#include "base/unicode.h"
#include "speech/whisper/segments.h"

namespace sonolith {
namespace {

constexpr std::string_view kBlank = "<blk>";
constexpr std::string_view kWordMark = "\u2581";

// An unsigned decimal number with an optional leading "+"; nothing else may follow.
std::optional<uint64_t> parse_id(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string replace_word_marks(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (size_t i = 0; i < token.size();) {
    if (token.substr(i).starts_with(kWordMark)) {
      out += ' ';
      i += kWordMark.size();
    } else {
      out += token[i++];
    }
  }
  return out;
}

Result<Vocabulary> parse_vocab(std::string_view text) {
  std::vector<std::pair<uint64_t, std::string_view>> entries;
  Vocabulary vocab;
  uint64_t largest = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    line = base::unicode::trim_end(line, base::utf8::Check::structure);  // also takes the "\r" of "\r\n"

    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view token = line.substr(0, space);
    const std::string_view rest = line.substr(space + 1);
    const auto id = parse_id(rest.substr(0, rest.find(' ')));
    if (!id) continue;
    if (*id > kMaxVocabularyId) {
      return EngineError::config(fmt::format("vocabulary id {} is above the limit of {}", *id, kMaxVocabularyId));
    }
    if (token == kBlank) vocab.blank_id = static_cast<uint32_t>(*id);
    largest = std::max(largest, *id);
    entries.emplace_back(*id, token);
  }
  vocab.tokens.assign(entries.empty() ? 1 : largest + 1, std::string());
  for (const auto& [id, token] : entries) vocab.tokens[id] = replace_word_marks(token);
  return vocab;
}

Result<Vocabulary> load_vocab(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return EngineError::io(ec);
  if (size > kMaxVocabularyFileBytes) {
    return EngineError::config(fmt::format("vocabulary file {} has {} bytes, more than the limit of {}", path.string(),
                                           size, kMaxVocabularyFileBytes));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return EngineError::io(std::make_error_code(std::errc::io_error));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return EngineError::io(std::make_error_code(std::errc::io_error));
  if (whisper::find_utf8_fault(text)) return EngineError::io(std::make_error_code(std::errc::illegal_byte_sequence));

  auto vocab = parse_vocab(text);
  if (vocab.ok()) {
    base::log::get("sonolith::decode::tokens")
        ->info("Loaded {} vocab tokens from {:?}", vocab.value().tokens.size(), path.string());
  }
  return vocab;
}

}  // namespace sonolith
