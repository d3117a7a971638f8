/*
 * Turns a network's score tensor into text in three steps: ctc_greedy_decode() picks ids per
 * frame, ids_to_tokens() looks them up and tokens_to_text() joins them. The steps share no state,
 * and the ids must index the vocabulary that the scores were made for.
 */
#include "speech/gigaam/ctc_decode.h"

#include <algorithm>
#include <limits>

#include "speech/gigaam/vocabulary.h"
#include "base/unicode.h"

namespace sonolith {

std::vector<std::vector<size_t>> ctc_greedy_decode(const ScoreTensor& scores, std::span<const size_t> valid_frames,
                                                   int64_t blank_id) {
  std::vector<std::vector<size_t>> out(scores.batch);
  const size_t v = scores.vocabulary;
  for (size_t b = 0; b < scores.batch; ++b) {
    // A batch entry without a length decodes to nothing, and a length beyond the tensor is cut to
    // it.
    const size_t frames = b < valid_frames.size() ? std::min(valid_frames[b], scores.frames) : 0;
    // No index reaches this value, so the first frame never counts as a repeat.
    size_t previous = std::numeric_limits<size_t>::max();
    for (size_t t = 0; t < frames; ++t) {
      const float* row = scores.values.data() + (b * scores.frames + t) * v;
      size_t best = 0;
      float best_score = -std::numeric_limits<float>::infinity();
      for (size_t k = 0; k < v; ++k) {
        if (row[k] > best_score) {  // strictly greater: ties keep the lowest index, NaN never wins
          best_score = row[k];
          best = k;
        }
      }
      if (static_cast<int64_t>(best) != blank_id && best != previous) out[b].push_back(best);
      // Blanks are remembered too, which lets a token occur twice: 5 5 blank 5 gives 5 5, while 5
      // 5 5 gives one 5.
      previous = best;
    }
  }
  return out;
}

std::vector<std::string> ids_to_tokens(std::span<const size_t> ids, const std::vector<std::string>& vocabulary) {
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (size_t id : ids) {
    if (id < vocabulary.size() && vocabulary[id] != "<unk>") tokens.push_back(vocabulary[id]);
  }
  return tokens;
}

std::string tokens_to_text(std::span<const std::string> tokens) {
  std::string joined;
  for (const auto& token : tokens) joined += replace_word_marks(token);
  std::string text(base::unicode::trim_white_space(joined, base::utf8::Check::structure));
  // After the erase `at` points to the apostrophe, so the search can go on from there: "d 'or"
  // becomes "d'or".
  for (size_t at = text.find(" '"); at != std::string::npos; at = text.find(" '", at)) text.erase(at, 1);
  return text;
}

}  // namespace sonolith
