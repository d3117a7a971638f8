/*
 * Builds the two-way mapping between tokens and ids, and turns text into ids with it. Text is
 * first cut into words by character class, then each word is covered by the longest known tokens
 * from left to right. Ids past the end of the file's tokens get generated bracketed names, whose
 * meaning depends on the vocabulary size and the order of the language table.
 */
#include "speech/whisper/vocab.h"

#include "base/ascii_text.h"

#include <array>

namespace sonolith::whisper {

namespace {

// The position is the language id, and the language's token is sot_ + 1 + id, so the order must
// not change. "de" has id 2, which is token 50261 when sot_ is 50258.
constexpr std::array<std::string_view, 100> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// ASCII classes as the classic "C" locale sees bytes: bytes of multi-byte characters are "other".
using base::ascii::is_space;
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_other(char c) { return !is_space(c) && !is_alpha(c) && !is_digit(c); }

// The match is case-sensitive and ignores what follows, so "'sun" gives 2 for "'s". p must be
// inside s.
size_t contraction_at(std::string_view s, size_t p) {
  if (s[p] != '\'') return 0;
  for (std::string_view suffix : {"s", "t", "re", "ve", "m", "ll", "d"}) {
    if (s.substr(p + 1, suffix.size()) == suffix) return 1 + suffix.size();
  }
  return 0;
}

// Length of " ?[class]+" at p, or 0.
template <class Pred>
size_t optional_space_run(std::string_view s, size_t p, Pred pred) {
  size_t q = p;
  if (s[q] == ' ') ++q;
  const size_t start = q;
  while (q < s.size() && pred(s[q])) ++q;
  // A space with no character of the class after it counts as no match, which leaves it to the
  // next class or to the white-space case.
  return q > start ? q - p : 0;
}

}  // namespace

int language_count() { return static_cast<int>(kLanguages.size()); }

int language_id(std::string_view code) {
  for (size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i] == code) return static_cast<int>(i);
  }
  return -1;
}

std::string_view language_code(int id) {
  return (id >= 0 && id < language_count()) ? kLanguages[static_cast<size_t>(id)] : std::string_view{};
}

// Contractions come first, or the apostrophe would be taken as punctuation: "it's 42" gives "it",
// "'s" and " 42". The words are views into s, which must outlive them, and together they cover all
// of it.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t p = 0;
  while (p < s.size()) {
    size_t len = contraction_at(s, p);
    if (len == 0) len = optional_space_run(s, p, is_alpha);
    if (len == 0) len = optional_space_run(s, p, is_digit);
    if (len == 0) len = optional_space_run(s, p, is_other);
    if (len == 0) {
      // White space: a run that ends the text, else the run minus the space kept for the next word.
      size_t q = p;
      while (q < s.size() && is_space(s[q])) ++q;
      const size_t run = q - p;
      // In "a  b" the run of two gives up one space, and the next word is " b". A run of one is
      // taken whole, since a length of 0 would never advance the loop.
      len = (q == s.size() || run == 1) ? run : run - 1;
    }
    words.push_back(s.substr(p, len));
    p += len;
  }
  return words;
}

// A size of 51865 gives 99 languages and one more entry gives 100. sot_ is computed from eot_, so
// eot_ must be declared before it in the class.
Vocabulary::Vocabulary(std::vector<std::string> file_tokens, int n_vocab)
    : id_to_token_(std::move(file_tokens)),
      multilingual_(n_vocab >= 51865),
      num_languages_(n_vocab - 51765 - (n_vocab >= 51865 ? 1 : 0)),
      eot_(n_vocab >= 51865 ? 50257 : 50256),
      sot_(eot_ + 1) {
  const int n_file = static_cast<int>(id_to_token_.size());
  id_to_token_.resize(static_cast<size_t>(n_vocab));
  // If the file repeats a token, the highest id wins in the text lookup, while each id keeps its
  // text.
  for (int i = 0; i < n_file && i < n_vocab; ++i) token_to_id_[id_to_token_[static_cast<size_t>(i)]] = i;
  for (int i = n_file; i < n_vocab; ++i) {
    std::string word;
    if (i > beg())
      word = "[_TT_" + std::to_string(i - beg()) + "]";
    else if (i == eot_)
      word = "[_EOT_]";
    else if (i == sot_)
      word = "[_SOT_]";
    else if (i == translate())
      word = "[_TRANSLATE_]";
    else if (i == transcribe())
      word = "[_TRANSCRIBE_]";
    else if (i == solm())
      word = "[_SOLM_]";
    else if (i == prev())
      word = "[_PREV_]";
    else if (i == nosp())
      word = "[_NOSP_]";
    else if (i == no_timestamps())
      word = "[_NOT_]";
    else if (i == beg())
      word = "[_BEG_]";
    else if (i > sot_ && i <= sot_ + num_languages_)
      word = "[_LANG_" + std::string(language_code(i - sot_ - 1)) + "]";
    else
      word = "[_extra_token_" + std::to_string(i) + "]";
    // The map entry must be written before the string is moved away on the next line.
    token_to_id_[word] = i;
    id_to_token_[static_cast<size_t>(i)] = std::move(word);
  }
}

int Vocabulary::find(std::string_view token) const {
  auto it = token_to_id_.find(std::string(token));
  return it == token_to_id_.end() ? -1 : it->second;
}

// Matching is greedy: with tokens "ab", "abc" and "d", the word "abcd" becomes "abc" and "d".
// Words are matched separately, so no token spans two of them.
std::vector<int> Vocabulary::tokenize(std::string_view text) const {
  std::vector<int> ids;
  std::string piece;
  for (std::string_view word : split_words(text)) {
    size_t i = 0;
    while (i < word.size()) {
      size_t j = word.size();
      for (; j > i; --j) {
        piece.assign(word.substr(i, j - i));
        if (auto it = token_to_id_.find(piece); it != token_to_id_.end()) {
          ids.push_back(it->second);
          break;
        }
      }
      // j equals i only when not even a single byte matched.
      i = (j > i) ? j : i + 1;  // an unknown byte is skipped
    }
  }
  return ids;
}

}  // namespace sonolith::whisper
