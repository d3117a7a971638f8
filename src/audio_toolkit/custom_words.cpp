/*
 * Replaces transcript tokens by the user's custom words when spelling or sound is close enough.
 * correct_custom_words prepares both sides once, as compact lower-case words and as token keys,
 * then walks the tokens from left to right and asks best_match about the widest window first. Each
 * candidate gets an edit-distance score that a shared Soundex code lowers, and a wide window also
 * has to beat the shorter windows inside it. The original tokens are kept beside their keys,
 * because punctuation and capitalisation are taken from them.
 */
#include "audio_toolkit/custom_words.h"

#include "audio_toolkit/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmar::audio_toolkit {
namespace {

constexpr std::size_t kMaxKeyBytes = 50;
constexpr std::size_t kMaxWindow = 3;
constexpr double kSoundexFactor = 0.3;

// Tells two kinds of uncoded letter apart: the value 0 means the letter is passed over as if
// absent, while the character '0' marks a separator that soundex removes at the end.
char soundex_digit(std::uint32_t c) {
  switch (c) {
    case 'b':
    case 'f':
    case 'p':
    case 'v':
      return '1';
    case 'c':
    case 'g':
    case 'j':
    case 'k':
    case 'q':
    case 's':
    case 'x':
    case 'z':
      return '2';
    case 'd':
    case 't':
      return '3';
    case 'l':
      return '4';
    case 'm':
    case 'n':
      return '5';
    case 'r':
      return '6';
    case 'h':
    case 'w':
      return 0;  // skipped
    default:
      return '0';
  }
}

// The token without non-alphanumeric characters at either end.
std::string_view trim_non_alphanumeric(std::string_view token) { return split_word_punctuation(token).core; }

// Holds a pointer into the caller's word list, so that list must outlive the prepared words and
// must not be changed meanwhile.
struct CustomWord {
  const std::string* written;
  std::string compact;  // lower-cased, spaces removed
  std::string code;     // Soundex of the compact form
};

std::vector<CustomWord> prepare(const std::vector<std::string>& words) {
  std::vector<CustomWord> out;
  for (const auto& word : words) {
    std::string compact = text::to_lower(word);
    std::erase(compact, ' ');
    // An empty compact form has no sound and no letters to compare: it could only ever replace a real word
    // by nothing, so it takes no part.
    if (compact.empty()) continue;
    auto code = soundex(compact);
    out.push_back({&word, std::move(compact), std::move(code)});
  }
  return out;
}

// The lookup key of one token: its core, lower-cased.
std::vector<std::string> token_keys(const std::vector<std::string_view>& tokens) {
  std::vector<std::string> keys;
  keys.reserve(tokens.size());
  for (const auto token : tokens) keys.push_back(text::to_lower(trim_non_alphanumeric(token)));
  return keys;
}

struct WindowKey {
  std::string key;
  std::string code;  // Soundex of the key
};

// The joined key of tokens [first, first + count), or none when it is empty or too long to be looked up.
std::optional<WindowKey> window_key(const std::vector<std::string>& keys, std::size_t first, std::size_t count) {
  std::string key;
  // Keys are joined without spaces, just as compact forms have theirs removed, so "john smith" in
  // the transcript meets a custom word "JohnSmith" as "johnsmith". A token of punctuation alone
  // adds nothing.
  for (std::size_t k = first; k < first + count; ++k) key += keys[k];
  if (key.empty() || key.size() > kMaxKeyBytes) return std::nullopt;
  auto code = soundex(key);
  return WindowKey{std::move(key), std::move(code)};
}

// The key's score against one custom word, or none when their lengths are too far apart to compare.
std::optional<double> score(const WindowKey& window, const CustomWord& word) {
  const std::string& key = window.key;
  const double longest = static_cast<double>(std::max(key.size(), word.compact.size()));
  const double length_gap = key.size() > word.compact.size() ? double(key.size() - word.compact.size())
                                                             : double(word.compact.size() - key.size());
  // Short words may differ by two bytes, longer ones by a quarter of the longer length: 12 against
  // 16 bytes passes (gap 4, allowed 4), 12 against 17 does not (gap 5, allowed 4.25).
  if (length_gap > std::max(0.25 * longest, 2.0)) return std::nullopt;
  double result = static_cast<double>(levenshtein(key, word.compact)) / longest;
  // "jon" against "john" has distance 1 over length 4, so 0.25; both have the code j500, which
  // brings the score down to 0.075. Lower is better, and 0 is an exact match.
  if (window.code == word.code) result *= kSoundexFactor;
  return result;
}

// True when a window of fewer tokens inside [first, first + count) matches `word` at least as well as
// `joined` does: then the extra tokens are not part of the word (a short word before it, a lone dash) and
// joining them would swallow them.
bool shorter_window_matches_as_well(const std::vector<std::string>& keys, std::size_t first, std::size_t count,
                                    const CustomWord& word, double joined) {
  for (std::size_t n = 1; n < count; ++n) {
    for (std::size_t start = first; start + n <= first + count; ++start) {
      const auto window = window_key(keys, start, n);
      if (!window) continue;
      const auto part = score(*window, word);
      // For the word "jon", the tokens "a jon" join to "ajon" and score 0.25, but "jon" alone
      // scores 0, so the pair is refused and "a" survives.
      if (part && *part <= joined) return true;
    }
  }
  return false;
}

// Returns null when nothing qualifies. The comparison with best is strict, so of two equally good
// custom words the one listed first wins.
const CustomWord* best_match(const std::vector<std::string>& keys, std::size_t first, std::size_t count,
                             const std::vector<CustomWord>& words, double threshold) {
  const auto window = window_key(keys, first, count);
  if (!window) return nullptr;
  const CustomWord* candidate = nullptr;
  double best = std::numeric_limits<double>::max();
  for (const auto& word : words) {
    const auto s = score(*window, word);
    if (!s || !(*s < threshold && *s < best)) continue;
    // Runs only for a word that would otherwise win, as it scores many windows. It comes before
    // best is updated, so a refused word cannot block a weaker one that is acceptable.
    if (count > 1 && shorter_window_matches_as_well(keys, first, count, word, *s)) continue;
    best = *s;
    candidate = &word;
  }
  return candidate;
}

// Three outcomes: an all-uppercase token gives the word in upper case, a token starting with an
// uppercase letter raises just the word's first character, and any other token gives the word
// exactly as the user wrote it.
std::string adapt_case(std::string_view token, const std::string& word) {
  const auto chars = text::code_points(token);
  if (std::all_of(chars.begin(), chars.end(), [](const auto& c) { return text::is_uppercase(c.value); }))
    return text::to_upper(word);
  if (!chars.empty() && text::is_uppercase(chars.front().value)) {
    const auto word_chars = text::code_points(word);
    if (word_chars.empty()) return word;
    const std::string upper_first = text::to_upper(word_chars.front().bytes);
    const auto upper = text::code_points(upper_first);
    // Only the first code point is used should upper-casing yield several; the remainder is then
    // cut by the byte length of the original character, not of the upper-cased one.
    std::string out(upper.empty() ? word_chars.front().bytes : upper.front().bytes);
    out.append(word.substr(word_chars.front().bytes.size()));
    return out;
  }
  return word;
}

}  // namespace

// The parts are views into the token's own text and are valid only as long as that text. Scanning
// goes inwards from both ends, so inner marks stay in the core: "(don't)," splits into "(",
// "don't" and "),".
WordPunctuation split_word_punctuation(std::string_view token) {
  const auto chars = text::code_points(token);
  std::size_t lead = 0;  // bytes
  std::size_t first = 0;
  while (first < chars.size() && !text::is_alphanumeric(chars[first].value)) lead += chars[first++].bytes.size();
  if (first == chars.size()) return {token, {}, token};
  std::size_t trail = 0;
  std::size_t last = chars.size();
  while (last > first && !text::is_alphanumeric(chars[last - 1].value)) trail += chars[--last].bytes.size();
  return {token.substr(0, lead), token.substr(lead, token.size() - lead - trail), token.substr(token.size() - trail)};
}

std::string soundex(std::string_view lowered) {
  const auto chars = text::code_points(lowered);
  if (chars.empty()) return {};
  std::string digits;
  char previous = 0;
  for (std::size_t i = 1; i < chars.size(); ++i) {
    const char digit = soundex_digit(chars[i].value);
    // Leaves previous untouched, so equal digits on both sides of an h or w merge: in "ashcraft"
    // the s and c count once, giving a261.
    if (digit == 0) continue;
    if (digit != previous) digits.push_back(digit);
    previous = digit;
  }
  // Separators may go only after merging, because they keep equal digits apart: "bobab" gives
  // 0101, then 11, and finally b110.
  std::erase(digits, '0');
  // Both pads short codes with zeros and cuts long ones to three digits.
  digits.resize(3, '0');
  return std::string(chars.front().bytes) + digits;
}

// Keeps a single row of the distance table: before cell j is overwritten it holds the value for
// one character less of a, and diagonal carries the old value of cell j - 1.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  const auto x = text::code_points(a);
  const auto y = text::code_points(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (x[i - 1].value == y[j - 1].value ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string correct_custom_words(std::string_view input, const std::vector<std::string>& custom_words,
                                 double threshold) {
  if (custom_words.empty()) return std::string(input);
  const auto words = prepare(custom_words);
  const auto toks = text::tokens(input);
  const auto keys = token_keys(toks);
  std::vector<std::string> out;
  out.reserve(toks.size());
  std::size_t i = 0;
  while (i < toks.size()) {
    bool replaced = false;
    // Tries three tokens, then two, then one, so a custom word spoken as several tokens is found
    // before its pieces. A match moves i past the whole window, and no token is used twice.
    for (std::size_t n = std::min(kMaxWindow, toks.size() - i); n >= 1 && !replaced; --n) {
      const CustomWord* match = best_match(keys, i, n, words, threshold);
      if (!match) continue;
      // Punctuation comes from the outer edges of the window and case from its first token; marks
      // between the tokens are dropped. With a threshold of 0.2 and the custom word "John Smith",
      // "(jon smith)," becomes "(John Smith),".
      std::string piece(split_word_punctuation(toks[i]).leading);
      piece += adapt_case(toks[i], *match->written);
      piece += split_word_punctuation(toks[i + n - 1]).trailing;
      out.push_back(std::move(piece));
      i += n;
      replaced = true;
    }
    if (!replaced) out.emplace_back(toks[i++]);
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += ' ';
    joined += out[k];
  }
  return joined;
}

}  // namespace velmar::audio_toolkit
