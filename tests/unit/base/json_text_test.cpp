#include "base/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(JsonText, QuotedTextIsOneSafeLogToken) {
  EXPECT_EQ(base::json_quoted("plain"), "\"plain\"");
  // Quotes, line breaks and control characters are escaped; a stray byte becomes U+FFFD.
  EXPECT_EQ(base::json_quoted("a\"b\nc\x01\xFF"), "\"a\\\"b\\nc\\u0001\xEF\xBF\xBD\"");
}

TEST(JsonText, AbsentValuesAreNull) {
  EXPECT_EQ(base::json_or_null(std::optional<std::string>()), nullptr);
  EXPECT_EQ(base::json_or_null(std::optional<std::string>("x")), "x");
  EXPECT_EQ(base::json_or_null<nlohmann::json>(std::optional<int>(7)), 7);
}

}  // namespace
