#pragma once
// The token vocabulary of a CTC model: "vocab.txt", one "token id" pair per line, U+2581 marking a space.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/engine_error.h"

namespace sonolith {

struct Vocabulary {
  std::vector<std::string> tokens;   // by id; ids no line names are empty texts
  std::optional<uint32_t> blank_id;  // the id of "<blk>", when a line names it
};

// The token with every U+2581 (the word-start mark) replaced by a space.
std::string replace_word_marks(std::string_view token);

// Limits that keep a damaged or hostile file from sizing the token table: vocabularies in use have at most
// a few thousand entries.
inline constexpr uint64_t kMaxVocabularyId = 1'000'000;
inline constexpr uintmax_t kMaxVocabularyFileBytes = 16u << 20;

// Parses the text of a vocabulary file. Lines without a token and an id, or whose id is no unsigned decimal
// number, are skipped; an id above kMaxVocabularyId is a Config error.
Result<Vocabulary> parse_vocab(std::string_view text);

// Reads and parses the file: unreadable or not UTF-8 is an Io error, a file above the size limit a Config
// error.
Result<Vocabulary> load_vocab(const std::filesystem::path& path);

}  // namespace sonolith
