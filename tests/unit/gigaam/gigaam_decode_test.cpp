// Greedy CTC decoding, token texts and the vocabulary file of the GigaAM engine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "speech/gigaam/ctc_decode.h"
#include "speech/gigaam/vocabulary.h"
#include "test_support/temp_dir.h"

namespace {

using sonolith::ErrorKind;

// Scores of one batch entry whose best id per frame is `best` (all other scores lower).
std::vector<float> scores_for(const std::vector<size_t>& best, size_t vocabulary) {
  std::vector<float> values(best.size() * vocabulary, -5.0f);
  for (size_t t = 0; t < best.size(); ++t) values[t * vocabulary + best[t]] = -0.1f;
  return values;
}

TEST(CtcGreedyDecode, CollapsesRepeatsAndDropsBlanks) {
  constexpr size_t kVocab = 10;
  const struct {
    std::vector<size_t> best;
    int64_t blank;
    std::vector<size_t> ids;
  } cases[] = {
      {{7, 7, 0, 7, 9, 9}, 0, {7, 7, 9}},  // a blank between equal tokens keeps both
      {{5, 5, 5}, 5, {}},                  // only blanks
      {{1, 2, 2, 3, 3, 3, 1}, 0, {1, 2, 3, 1}},
      {{4, 4, 4, 4}, 0, {4}},
      {{3, 9, 3}, 9, {3, 3}},
      {{0, 1}, 10, {0, 1}},  // a blank id past the scores: nothing is blank
      {{}, 0, {}},
  };
  for (const auto& c : cases) {
    const auto values = scores_for(c.best, kVocab);
    const sonolith::ScoreTensor scores{values, 1, c.best.size(), kVocab};
    const size_t valid[] = {c.best.size()};
    const auto ids = sonolith::ctc_greedy_decode(scores, valid, c.blank);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], c.ids) << ::testing::PrintToString(c.best);
  }
}

TEST(CtcGreedyDecode, TiesNaNsAndValidFrameCounts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Frame 0: tie between 1 and 2 goes to 1. Frame 1: all NaN gives 0. Frame 2: NaN never wins.
  const std::vector<float> values = {0, 3, 3, 1, nan, nan, nan, nan, nan, 2, nan, 1,
                                     // second batch entry
                                     0, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0, 9};
  const sonolith::ScoreTensor scores{values, 2, 3, 4};
  const size_t valid[] = {3, 2};  // the second entry's last frame does not count
  const auto ids = sonolith::ctc_greedy_decode(scores, valid, 0);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], (std::vector<size_t>{1, 1}));
  EXPECT_EQ(ids[1], (std::vector<size_t>{3}));
  // Frame counts beyond the scores are cut to them.
  const size_t too_many[] = {100, 100};
  EXPECT_EQ(sonolith::ctc_greedy_decode(scores, too_many, 0)[1], (std::vector<size_t>{3, 3}));
}

TEST(CtcTokens, IdsToText) {
  const std::vector<std::string> vocab = {"<blk>", " при", "вет", " мир", " don", " 't", "<unk>", "\u2581x", "y"};
  const struct {
    std::vector<size_t> ids;
    std::string text;
  } cases[] = {
      {{1, 2, 3}, "привет мир"},
      {{4, 5}, "don't"},
      {{1, 6, 2, 42}, "привет"},  // "<unk>" and ids past the vocabulary are dropped
      {{7, 8}, "xy"},             // a word mark still in a token becomes a space, then the ends are trimmed
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sonolith::tokens_to_text(sonolith::ids_to_tokens(c.ids, vocab)), c.text);
  }
  const std::vector<std::string> spaced = {" a ", "\u2581'b", "\u3000"};
  EXPECT_EQ(sonolith::tokens_to_text(spaced), "a 'b") << "only \" '\" joins, after trimming";
}

TEST(Vocabulary, ParsesLinesAndSkipsMalformedOnes) {
  const std::string text =
      "a 3\n"
      "b 3\n"     // the later line wins
      "c\n"       // no id
      "d x\n"     // an id that is no number
      "e +4\r\n"  // "+" accepted, "\r\n" accepted
      "\u2581\u0432 5\n"
      "f -6\n"
      "g 18446744073709551616\n"  // overflows 64 bits
      "h 2 extra parts\n"
      "<blk> 0 \t\n"
      "i  7\n";  // two spaces: the id part is empty
  auto vocab = sonolith::parse_vocab(text);
  ASSERT_TRUE(vocab.ok()) << vocab.error();
  const std::vector<std::string> expected = {"<blk>", "", "h", "b", "e", " \u0432"};
  EXPECT_EQ(vocab.value().tokens, expected);
  EXPECT_EQ(vocab.value().blank_id, 0u);
}

TEST(Vocabulary, BlankIdAndEmptyFiles) {
  auto no_blank = sonolith::parse_vocab("x 0\ny 33\n");
  ASSERT_TRUE(no_blank.ok());
  EXPECT_EQ(no_blank.value().tokens.size(), 34u);
  EXPECT_FALSE(no_blank.value().blank_id.has_value());

  auto twice = sonolith::parse_vocab("<blk> 2\n<blk> 1\n");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice.value().blank_id, 1u);

  auto empty = sonolith::parse_vocab("no ids here\n\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().tokens, std::vector<std::string>{""});
}

TEST(Vocabulary, IdsAndFilesAreBounded) {
  auto at_limit = sonolith::parse_vocab("a " + std::to_string(sonolith::kMaxVocabularyId) + "\n");
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit.value().tokens.size(), sonolith::kMaxVocabularyId + 1);

  auto huge = sonolith::parse_vocab("a 0\nb 4000000000\n");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(sonolith::error_kind(huge.failure()), ErrorKind::Config);
  EXPECT_EQ(huge.error(), "config error: vocabulary id 4000000000 is above the limit of 1000000");

  test_support::TempDir dir;
  const auto big = dir.path() / "big.txt";
  std::ofstream(big) << std::string(sonolith::kMaxVocabularyFileBytes + 1, 'a');
  auto refused = sonolith::load_vocab(big);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(sonolith::error_kind(refused.failure()), ErrorKind::Config);
}

TEST(Vocabulary, UnreadableFilesAreIoErrors) {
  test_support::TempDir dir;
  const auto bad_utf8 = dir.path() / "bad.txt";
  std::ofstream(bad_utf8) << "a 0\n\xff\xfe 1\n";
  const struct { std::filesystem::path path; } cases[] = {{dir.path() / "missing.txt"}, {bad_utf8}, {dir.path()}};
  for (const auto& c : cases) {
    auto vocab = sonolith::load_vocab(c.path);
    ASSERT_FALSE(vocab.ok()) << c.path;
    EXPECT_EQ(sonolith::error_kind(vocab.failure()), ErrorKind::Io) << c.path << ": " << vocab.error();
    EXPECT_FALSE(vocab.error().empty());
  }
  const auto good = dir.path() / "vocab.txt";
  std::ofstream(good) << "\u2581a 0\r\nb 1\r\n<blk> 2\r\n";
  auto vocab = sonolith::load_vocab(good);
  ASSERT_TRUE(vocab.ok()) << vocab.error();
  EXPECT_EQ(vocab.value().tokens, (std::vector<std::string>{" a", "b", "<blk>"}));
}

}  // namespace
