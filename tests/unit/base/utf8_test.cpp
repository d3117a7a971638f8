/*
 * Checks UTF-8 decoding, and the validity, replacement and trimming helpers, on good and broken
 * bytes. The tables run one set of assertions over rows that pick a strictness: full refuses
 * overlong forms, surrogates and values above 0x10FFFF, while structure takes them as long as the
 * lead and continuation bytes fit together. Bytes that do not decode are stepped over one at a
 * time, so they become one replacement each and count as text when trimming.
 */
#include "base/unicode.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::utf8::Check;

struct DecodeCase {
  const char* name;
  std::string bytes;
  Check check;
  char32_t code_point;
  // In an invalid row, how many bytes could still begin a good sequence, and at least 1. E3 80
  // before "A" gives 2; ED A0 80 gives 1 under full, since A0 may not follow ED there.
  std::size_t length;
  bool valid;
  // Set when the text ends while the sequence is still good so far. E3 80 followed by "A" is
  // broken, not truncated.
  bool truncated;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, FirstSequence) {
  const auto& c = GetParam();
  const auto d = base::utf8::decode(c.bytes, 0, c.check);
  EXPECT_EQ(d.code_point, c.code_point);
  EXPECT_EQ(d.length, c.length);
  EXPECT_EQ(d.valid, c.valid);
  EXPECT_EQ(d.truncated, c.truncated);
  // A decoding loop moves on by step, not by length: F0 9F 98 at the end has length 3 but step 1,
  // so the bytes after the lead are looked at again.
  EXPECT_EQ(d.step(), c.valid ? c.length : 1u);
}

constexpr auto kFull = Check::full;
constexpr auto kStructure = Check::structure;

// Structure rows show the plain bit arithmetic: C0 A0 gives 0x20, a space, and F5 80 80 80 gives 5
// << 18 = 0x140000. Some literals are split because a hex escape takes in every hex digit that
// follows, so "\x80A" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    ::testing::Values(DecodeCase{"ascii", "A", kFull, U'A', 1, true, false},
                      DecodeCase{"nul", std::string(1, '\0'), kFull, 0, 1, true, false},
                      DecodeCase{"two_bytes", "\xC3\xA9", kFull, 0xE9, 2, true, false},
                      DecodeCase{"three_bytes", "\xE3\x80\x80", kFull, 0x3000, 3, true, false},
                      DecodeCase{"four_bytes", "\xF0\x9F\x98\x80", kFull, 0x1F600, 4, true, false},
                      DecodeCase{"highest", "\xF4\x8F\xBF\xBF", kFull, 0x10FFFF, 4, true, false},
                      DecodeCase{"overlong_two", "\xC0\xA0", kFull, 0xFFFD, 1, false, false},
                      DecodeCase{"overlong_two_structure", "\xC0\xA0", kStructure, 0x20, 2, true, false},
                      DecodeCase{"overlong_three", "\xE0\x80\xA0", kFull, 0xFFFD, 1, false, false},
                      DecodeCase{"overlong_three_structure", "\xE0\x80\xA0", kStructure, 0x20, 3, true, false},
                      DecodeCase{"surrogate", "\xED\xA0\x80", kFull, 0xFFFD, 1, false, false},
                      DecodeCase{"surrogate_structure", "\xED\xA0\x80", kStructure, 0xD800, 3, true, false},
                      DecodeCase{"beyond_unicode", "\xF4\x90\x80\x80", kFull, 0xFFFD, 1, false, false},
                      DecodeCase{"lead_f5", "\xF5\x80\x80\x80", kFull, 0xFFFD, 1, false, false},
                      DecodeCase{"lead_f5_structure", "\xF5\x80\x80\x80", kStructure, 0x140000, 4, true, false},
                      DecodeCase{"lead_f8", "\xF8\x88\x80\x80\x80", kStructure, 0xFFFD, 1, false, false},
                      DecodeCase{"stray_continuation",
                                 "\x80"
                                 "A",
                                 kFull, 0xFFFD, 1, false, false},
                      DecodeCase{"truncated_two", "\xC3", kFull, 0xFFFD, 1, false, true},
                      DecodeCase{"truncated_four", "\xF0\x9F\x98", kFull, 0xFFFD, 3, false, true},
                      DecodeCase{"truncated_four_structure", "\xF0\x9F\x98", kStructure, 0xFFFD, 3, false, true},
                      DecodeCase{"broken_third_byte",
                                 "\xE3\x80"
                                 "A",
                                 kFull, 0xFFFD, 2, false, false},
                      DecodeCase{"broken_second_byte",
                                 "\xC3"
                                 "A",
                                 kStructure, 0xFFFD, 1, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Utf8, ValidityAndReplacementTakeStrayBytesOneAtATime) {
  EXPECT_TRUE(base::utf8::is_valid(""));
  EXPECT_TRUE(base::utf8::is_valid("Grüße \xF0\x9F\x98\x80"));
  // C0 A0 would pass under structure, so this pins validity to the full rules.
  EXPECT_FALSE(base::utf8::is_valid("ok\xC0\xA0"));
  EXPECT_FALSE(base::utf8::is_valid("ok\xE2\x82"));
  // A truncated three-byte sequence is two replacements, one a byte.
  EXPECT_EQ(base::utf8::to_valid("a\xE2\x82"
                                 "b\xED\xA0\x80"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Four bytes give three code points: C3 A9 is 0xE9, the stray FF is replaced, and "a" stands for
  // itself.
  EXPECT_EQ(base::utf8::code_points("\xC3\xA9\xFF"
                                    "a"),
            (std::u32string{0xE9, 0xFFFD, U'a'}));
}

struct TrimCase {
  const char* name;
  std::string text;
  Check check;
  std::string trimmed;
};

class UnicodeTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(UnicodeTrim, BothEnds) {
  const auto& c = GetParam();
  EXPECT_EQ(base::unicode::trim_white_space(c.text, c.check), c.trimmed);
  // Text is blank exactly when trimming leaves nothing. Empty text is therefore blank, and a lone
  // stray byte is not.
  EXPECT_EQ(base::unicode::is_blank(c.text, c.check), c.trimmed.empty());
}

// Trimming from the end has to find where each sequence starts: in E3 80 80 80 E3 80 80 both wide
// spaces go and the extra 80 between them stays. The last two rows share their bytes and differ in
// strictness: C0 A0 is a space under structure and text under full.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeTrim,
    ::testing::Values(TrimCase{"empty", "", kFull, ""}, TrimCase{"ascii", " \t word \r\n", kFull, "word"},
                      TrimCase{"wide_spaces", "\xE3\x80\x80\xC2\xA0word\xE2\x80\x89\xC2\x85", kFull, "word"},
                      TrimCase{"only_spaces", "\xE2\x80\xA8 \xE3\x80\x80", kFull, ""},
                      TrimCase{"inner_space_kept",
                               " a\xE3\x80\x80"
                               "b ",
                               kFull,
                               "a\xE3\x80\x80"
                               "b"},
                      TrimCase{"stray_byte_is_text", " \x80 ", kFull, "\x80"},
                      TrimCase{"broken_sequence_is_text", "\xC2 ", kStructure, "\xC2"},
                      TrimCase{"continuation_after_space_is_text", "\xE3\x80\x80\x80\xE3\x80\x80", kFull, "\x80"},
                      TrimCase{"overlong_space_is_text",
                               "\xC0\xA0"
                               "a\xC0\xA0",
                               kFull,
                               "\xC0\xA0"
                               "a\xC0\xA0"},
                      TrimCase{"overlong_space_structure",
                               "\xC0\xA0"
                               "a\xC0\xA0",
                               kStructure, "a"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
