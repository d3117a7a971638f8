#include "base/ascii_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};

std::string case_name(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

class AsciiLower : public ::testing::TestWithParam<TextCase> {};

TEST_P(AsciiLower, FoldsOnlyAsciiCapitals) { EXPECT_EQ(base::ascii::lower(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, AsciiLower,
                         ::testing::Values(TextCase{"empty", "", ""},
                                           TextCase{"mixed", "Ctrl+Shift+F12", "ctrl+shift+f12"},
                                           // The neighbours of A and Z stay as they are.
                                           TextCase{"edges", "@AZ[`az{", "@az[`az{"},
                                           // UTF-8 letters (É, Ω) and stray high bytes pass through byte for byte.
                                           TextCase{"utf8", "\xC3\x89t\xC3\xA9 \xCE\xA9", "\xC3\x89t\xC3\xA9 \xCE\xA9"},
                                           TextCase{"high_bytes", "A\xC0\xFF", "a\xC0\xFF"},
                                           TextCase{"nul_kept", std::string("A\0B", 3), std::string("a\0b", 3)}),
                         case_name);

class AsciiTrim : public ::testing::TestWithParam<TextCase> {};

TEST_P(AsciiTrim, DropsAsciiSpaceAtBothEnds) { EXPECT_EQ(base::ascii::trim(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, AsciiTrim,
                         ::testing::Values(TextCase{"empty", "", ""}, TextCase{"only_space", " \t\n\v\f\r", ""},
                                           TextCase{"both_ends", "\r\n\tbytes=0-1 \v\f", "bytes=0-1"},
                                           TextCase{"inner_kept", " a \t b ", "a \t b"},
                                           // No-break space and the separators below space are text, not space.
                                           TextCase{"no_break_space", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
                                           TextCase{"separators", "\x1C x \x1F", "\x1C x \x1F"},
                                           TextCase{"nul_is_text", std::string("\0 a", 3), std::string("\0 a", 3)}),
                         case_name);

// The set is the classic "C" locale's white space, byte for byte.
TEST(AsciiSpace, MatchesTheCLocaleSet) {
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(base::ascii::is_space(static_cast<char>(b)), std::isspace(b) != 0) << "byte " << b;
}

}  // namespace
