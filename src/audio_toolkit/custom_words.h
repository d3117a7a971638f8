#pragma once
// Custom-word correction of a transcript: words, or runs of up to three words, that look or sound like one
// of the user's custom words become that word, with the surrounding punctuation kept and the capitalisation
// of the transcript. Pure functions of UTF-8 text; they never fail.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::audio_toolkit {

struct WordPunctuation {
  std::string_view leading;   // non-alphanumeric characters before the first alphanumeric one
  std::string_view core;      // from the first to the last alphanumeric character
  std::string_view trailing;  // non-alphanumeric characters after the last alphanumeric one
};

// A token without any alphanumeric character is its own leading and its own trailing punctuation.
WordPunctuation split_word_punctuation(std::string_view token);

// Replaces a window of one to three tokens by the closest custom word whose score (character distance over
// byte length, × 0.3 when the Soundex codes agree) lies strictly below `threshold`. Several tokens are
// replaced together only when they match the word better than every shorter run inside them does, so the
// words and punctuation beside a custom word stay. With any custom word given, the tokens come back joined
// by single spaces. Custom words that are empty or only spaces are never chosen.
std::string correct_custom_words(std::string_view text, const std::vector<std::string>& custom_words, double threshold);

// The American Soundex code of lower-cased text: its first character, then up to three digits, "0"-filled.
// Non-Latin letters count as vowels. Empty text gives "".
std::string soundex(std::string_view lowered);

// Edit distance in characters (code points).
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace velmar::audio_toolkit
