#pragma once
// Greedy CTC decoding: the best token per frame, repeats collapsed, blanks dropped; then the token texts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sonolith {

// Scores of a network run, [batch, frames, vocabulary], row-major.
struct ScoreTensor {
  std::span<const float> values;
  size_t batch = 0;
  size_t frames = 0;
  size_t vocabulary = 0;
};

// Per batch entry, the ids kept from its first valid_frames[b] frames (at most `frames`). A frame's id is
// the index of its largest score, ties to the lowest; an id equal to the previous frame's is dropped, as is
// the blank id.
std::vector<std::vector<size_t>> ctc_greedy_decode(const ScoreTensor& scores, std::span<const size_t> valid_frames,
                                                   int64_t blank_id);

// The token texts of the ids; ids beyond the vocabulary and "<unk>" are dropped.
std::vector<std::string> ids_to_tokens(std::span<const size_t> ids, const std::vector<std::string>& vocabulary);

// Concatenates the tokens with U+2581 as a space, trims white space at both ends and joins " '" to "'".
std::string tokens_to_text(std::span<const std::string> tokens);

}  // namespace sonolith
