#pragma once
// The vocabulary of the multilingual GigaAM model as the engine reads it: one "token id" line each, the
// blank token written "<blk>".
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::model {

// Ids index the engine's token table, so a vocabulary with an id beyond this is refused rather than
// making the engine allocate a table of that size.
inline constexpr std::uint64_t kMaxVocabularyId = 1'000'000;

// Rewrites the downloaded text: trailing white space cut, lines without a "token id" form skipped, a blank
// token added after the largest id when the text has none. An id above kMaxVocabularyId is an error.
base::Result<std::string> normalize_gigaam_vocab(std::string_view text);

// The body of a text answer as UTF-8: converted from the charset its content type names (UTF-8 when
// none), a leading byte-order mark dropped, undecodable bytes replaced by U+FFFD.
base::Result<std::string> decode_text_body(std::string_view body, const std::optional<std::string>& content_type);

}  // namespace velmar::model
