// Custom-word correction and filler-word removal, as tables of transcripts and expected texts.
#include "audio_toolkit/custom_words.h"
#include "audio_toolkit/filler_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmar::audio_toolkit {
namespace {

// One call of correct_custom_words per row, with the exact text it must return.
struct CorrectionCase {
  const char* name;
  std::string text;
  std::vector<std::string> words;
  // A replacement needs a score strictly below this, and lower scores are closer matches. An exact
  // match scores 0, so a threshold of 0.0 switches replacement off.
  double threshold;
  std::string expected;
};

TEST(CustomWords, CorrectsWindowsOfTokens) {
  // In the first row giga and am join to gigaam, which equals GigaAM without case. Punctuation at
  // the outer ends of a joined window survives, as in "Giga am.", while the comma inside "NEW,
  // YORK" is lost. Kotlan and Kotlen are both one letter from kotlin, so their scores are equal
  // and list order decides.
  const std::vector<CorrectionCase> cases = {
      {"two tokens form one key", "we use giga am today.", {"GigaAM"}, 0.18, "we use GigaAM today."},
      {"full stop from the last token", "Giga am.", {"GigaAM"}, 0.18, "GigaAM."},
      {"spaces removed from the custom word",
       "I flew to new york, then home",
       {"New York"},
       0.18,
       "I flew to New York, then home"},
      {"all-uppercase token upper-cases the word", "NEW YORK", {"New York"}, 0.18, "NEW YORK"},
      {"token with comma is not all uppercase", "NEW, YORK", {"New York"}, 0.18, "New York"},
      {"capital first letter", "Newyork is big", {"new york"}, 0.18, "New york is big"},
      {"guillemets stay whole and keep the word as written",
       "он сказал «привет» всем",
       {"Привет"},
       0.18,
       "он сказал «Привет» всем"},
      {"white space becomes single spaces with any custom word",
       "  one\n\ntwo   three ",
       {"zzzzzz"},
       0.18,
       "one two three"},
      {"no custom words: text unchanged", "  one\n\ntwo ", {}, 0.18, "  one\n\ntwo "},
      {"threshold zero never replaces", "giga am", {"GigaAM"}, 0.0, "giga am"},
      {"earlier word wins a tie", "kotlin", {"Kotlan", "Kotlen"}, 0.5, "Kotlan"},
      {"empty text", "", {"GigaAM"}, 0.18, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(correct_custom_words(c.text, c.words, c.threshold), c.expected) << c.name;
}

// A window of several tokens replaces them only when the joined tokens match the custom word better than
// any shorter window inside it does: short words before a custom word, and punctuation tokens beside it,
// are not swallowed.
TEST(CustomWords, JoinedTokensReplaceOnlyWhenTheyMatchBetterThanTheirParts) {
  // The threshold alone would not save the preposition: "в кубернетес" joined is one letter from
  // the custom word, at most 1/20 = 0.05 and well below 0.18. The single token scores 0 and wins.
  // Parts compete for the same custom word, so am matching Am does not keep giga am from becoming
  // GigaAM. Windows end at three tokens, which leaves the four-token name as typed.
  const std::vector<CorrectionCase> cases = {
      {"short word before the custom word", "go to kubernetes now", {"Kubernetes"}, 0.18, "go to Kubernetes now"},
      {"cyrillic preposition", "разверни в кубернетес", {"Кубернетес"}, 0.18, "разверни в Кубернетес"},
      {"two short words before", "я и гигачат", {"ГигаЧат"}, 0.18, "я и ГигаЧат"},
      {"all-uppercase cyrillic", "Я И ГИГАЧАТ", {"ГигаЧат"}, 0.18, "Я И ГИГАЧАТ"},
      {"guillemets after a short word", "Хм, ну да «привет»", {"Привет"}, 0.18, "Хм, ну да «Привет»"},
      {"dash token before", "— kubernetes", {"Kubernetes"}, 0.18, "— Kubernetes"},
      {"full-stop token after", "kubernetes .", {"Kubernetes"}, 0.18, "Kubernetes ."},
      {"the word split in two after a short word", "go to kuber netes", {"Kubernetes"}, 0.18, "go to Kubernetes"},
      {"genuine span still joins", "ask chat gpt now", {"ChatGPT"}, 0.18, "ask ChatGPT now"},
      {"three tokens still join", "open visual studio code", {"Visual Studio Code"}, 0.18, "open Visual Studio Code"},
      {"a part matching another custom word does not split the span",
       "we use giga am today.",
       {"Am", "GigaAM"},
       0.18,
       "we use GigaAM today."},
      {"a custom word longer than three tokens is not joined from four",
       "visual studio code insiders",
       {"Visual Studio Code Insiders"},
       0.18,
       "visual studio code insiders"},
  };
  for (const auto& c : cases) EXPECT_EQ(correct_custom_words(c.text, c.words, c.threshold), c.expected) << c.name;
  // Filler removal runs after the correction and drops the hesitation only.
  EXPECT_EQ(strip_filler_words(correct_custom_words("Хм, ну да «привет»", {"Привет"}, 0.18), "ru", std::nullopt),
            "ну да «Привет»");
}

TEST(CustomWords, ScoreEqualToThresholdDoesNotReplace) {
  // "mafk" against "kafk": one change over 4 bytes = 0.25, and the codes M120 and K120 differ.
  EXPECT_EQ(correct_custom_words("mafk", {"Kafk"}, 0.25), "mafk");
  // Just above the score the word is replaced, so the two calls fix the comparison as strictly
  // less.
  EXPECT_EQ(correct_custom_words("mafk", {"Kafk"}, 0.2501), "Kafk");
}

TEST(CustomWords, CyrillicPairsUseByteLengthsAndTheFirstLetterAsSound) {
  // Both codes are the first letter and "000", so the factor 0.3 applies.
  EXPECT_EQ(soundex("москва"), "м000");
  EXPECT_EQ(soundex("масква"), "м000");
  // One change over 12 bytes, × 0.3 = 0.025 (over 6 characters it would be 0.05).
  EXPECT_EQ(correct_custom_words("масква", {"Москва"}, 0.024), "масква");
  EXPECT_EQ(correct_custom_words("масква", {"Москва"}, 0.026), "Москва");
  // Another first letter: no factor, 2 changes / 12 bytes = 0.167.
  EXPECT_EQ(correct_custom_words("басква", {"Москва"}, 0.16), "басква");
  // 2/12 lies between 0.16 and 0.17. With the 0.3 factor the score would be 0.05, and the call
  // above would already replace.
  EXPECT_EQ(correct_custom_words("басква", {"Москва"}, 0.17), "Москва");
}

TEST(CustomWords, LongCyrillicKeysAreNotLookedUp) {
  const std::string word26 = "абвгдежзийклмнопрстуфхцчшщ";  // 26 letters, 52 bytes
  ASSERT_EQ(word26.size(), 52u);
  EXPECT_EQ(correct_custom_words(word26, {word26}, 0.5), word26);
  // With two bytes per letter, byte 50 falls between letters and 25 whole ones remain.
  const std::string word25 = word26.substr(0, 50);
  // substr(2) drops the two-byte first letter and X takes its place. One change over 50 bytes is
  // 0.02, far below 0.5, so the X in the result shows that a 50-byte key is looked up.
  EXPECT_EQ(correct_custom_words(word25, {"X" + word25.substr(2)}, 0.5), "X" + word25.substr(2));
}

TEST(CustomWords, EmptyOrBlankCustomWordsAreNeverChosen) {
  for (const auto& blank : std::vector<std::string>{"", " ", "   "}) {
    // At threshold 1.0 a blank word treated as an empty key would win against я: one change over
    // two bytes is 0.5. Against a and bc it would score 1.0, which is not below the threshold.
    EXPECT_EQ(correct_custom_words("a bc я", {blank}, 1.0), "a bc я") << "[" << blank << "]";
    EXPECT_EQ(correct_custom_words("giga am", {blank, "GigaAM"}, 0.18), "GigaAM");
  }
}

// For robert, r stays, b is 1, r is 6 and t is 3: r163. In ashcraft s and c share digit 2 and
// merge across the h: a261. In tymczak c and z merge, but the vowel before k lets a second 2
// through: t522. Zeros fill short codes to four places, and empty input gives an empty code.
TEST(CustomWords, SoundexTable) {
  // The first letter is kept as it is and never merges with the digit after it ("pfister" keeps f as 1).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"robert", "r163"}, {"rupert", "r163"}, {"ashcraft", "a261"}, {"tymczak", "t522"}, {"pfister", "p123"},
      {"a", "a000"},      {"", ""},           {"привет", "п000"}};
  for (const auto& [in, code] : cases) EXPECT_EQ(soundex(in), code) << in;
}

TEST(CustomWords, LevenshteinCountsCharacters) {
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein("", "abc"), 3u);
  // и to е and т to д are two letters, though three bytes differ in UTF-8.
  EXPECT_EQ(levenshtein("привет", "превед"), 2u);
}

TEST(CustomWords, SplitWordPunctuation) {
  struct Case {
    std::string token, leading, core, trailing;
  };
  // Punctuation is peeled from the two ends, so the apostrophe in it's stays in the core. A token
  // of punctuation alone comes back in both leading and trailing with an empty core, so joining
  // the three parts would double it.
  const std::vector<Case> cases = {{"«привет»", "«", "привет", "»"},
                                   {"—word…", "—", "word", "…"},
                                   {"York,", "", "York", ","},
                                   {"?!", "?!", "", "?!"},
                                   {"it's", "", "it's", ""}};
  for (const auto& c : cases) {
    auto parts = split_word_punctuation(c.token);
    EXPECT_EQ(parts.leading, c.leading) << c.token;
    EXPECT_EQ(parts.core, c.core) << c.token;
    EXPECT_EQ(parts.trailing, c.trailing) << c.token;
  }
}

struct FillerCase {
  const char* name;
  std::string text;
  std::string language;
  // nullopt takes the list for the language; a given list replaces it, even when empty.
  std::optional<std::vector<std::string>> custom;
  std::string expected;
};

TEST(FillerWords, RemovesFillersStuttersAndSpaces) {
  // In the first row Um goes with its comma, then uh, and the spaces left over shrink to one. A
  // hyphen ends a word, so uh-huh leaves -huh. Stutter removal does not depend on the lists: with
  // an empty one, three uh still become one.
  const std::vector<FillerCase> cases = {
      {"english fillers with comma", "Um, so uh we go", "en", std::nullopt, "so we go"},
      {"hyphenated", "uh-huh", "en", std::nullopt, "-huh"},
      {"with its full stop", "Hmm.", "en", std::nullopt, ""},
      {"russian", "Хм, ну да", "ru", std::nullopt, "ну да"},
      {"russian list keeps english um", "um да", "ru", std::nullopt, "um да"},
      {"stutter of three", "the the the end", "en", std::nullopt, "the end"},
      {"said twice stays", "the the end", "en", std::nullopt, "the the end"},
      {"commas make tokens non-alphabetic", "I, I, I", "en", std::nullopt, "I, I, I"},
      {"stutter keeps the first as written", "The the THE end", "en", std::nullopt, "The end"},
      {"inside a word is no filler", "human umbrella", "en", std::nullopt, "human umbrella"},
      {"custom list replaces the built-in one", "uh foo bar", "en", std::vector<std::string>{"foo"}, "uh bar"},
      {"empty custom list removes no filler", "uh uh uh  hmm", "en", std::vector<std::string>{}, "uh hmm"},
      {"empty custom word removes nothing", "one, two.", "en", std::vector<std::string>{""}, "one, two."},
      {"custom word is a literal", "a.b axb", "en", std::vector<std::string>{"a.b"}, "axb"},
      {"empty text", "", "en", std::nullopt, ""},
      {"only spaces", " \n\t ", "en", std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_filler_words(c.text, c.language, c.custom), c.expected) << c.name;
}

TEST(FillerWords, LanguageCodeChoosesTheList) {
  const auto& fallback = filler_words_for("xx");
  EXPECT_EQ(filler_words_for("zh-Hans"), filler_words_for("zh"));
  EXPECT_EQ(filler_words_for("pt_BR"), filler_words_for("pt"));
  // Codes must match exactly: EN in capitals and the three-letter eng get the fallback list.
  for (const char* code : {"auto", "eng", "EN", "", "x"}) EXPECT_EQ(filler_words_for(code), fallback) << code;
  // If the English list were the fallback, the loop above could not tell eng and EN from en.
  EXPECT_NE(filler_words_for("en"), fallback);
  EXPECT_EQ(filler_words_for("uk"), filler_words_for("ru"));
  // With the interface language English, English fillers go even from a Russian dictation.
  EXPECT_EQ(strip_filler_words("ну um да", "en", std::nullopt), "ну да");
}

}  // namespace
}  // namespace velmar::audio_toolkit
