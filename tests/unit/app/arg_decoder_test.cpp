/*
 * Checks the bridge's argument decoder against tables of rows, each giving a type name, a JSON
 * text and the expected refusal. check() parses the text, resolves the type and decodes the value,
 * then expects either the exact error text or a value equal to the input. A new case is normally
 * just a new row.
 */
#include "app/bridge/arg_decoder.h"

#include "base/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::bridge {
namespace {

using json = nlohmann::json;

struct Row {
  const char* type;
  std::string value;    // JSON text, parsed the way a page's call is
  const char* refusal;  // nullptr: accepted unchanged
};

void check(const Row* rows, std::size_t count) {
  TypeCollection collection;
  for (std::size_t i = 0; i < count; ++i) {
    const Row& row = rows[i];
    const json value = json::parse(row.value);
    auto decoded = decode_value(value, resolve_type(row.type, collection), collection, {});
    // Shortened because some rows hold texts of over 100,000 characters.
    const std::string where = std::string(row.type) + " " + row.value.substr(0, 40);
    if (row.refusal) {
      // A failed ASSERT leaves check(), so the rows after it are not tried.
      ASSERT_FALSE(decoded) << where;
      EXPECT_EQ(decoded.error(), row.refusal) << where;
    } else {
      ASSERT_TRUE(decoded) << where << ": " << decoded.error();
      EXPECT_EQ(decoded.value(), value) << where;
    }
  }
}

// The limit lies half a rounding step above FLT_MAX: 3.4028235e38 exceeds FLT_MAX as a double but
// still rounds to it, while 3.4028236e38 is past the halfway point.
TEST(ArgDecoder, Float32TakesEveryNumberThatRoundsToAFiniteOne) {
  const Row rows[] = {
      {"float32", "3.4028234663852886e38", nullptr},  // FLT_MAX exactly
      {"float32", "3.4028235e38", nullptr},           // FLT_MAX as a float prints it
      {"float32", "-3.4028235e38", nullptr},
      {"float32", "-3.4028234663852886e38", nullptr},
      {"float32", "1e-46", nullptr},  // below the smallest f32: rounds to zero
      {"float32", "7", nullptr},
      {"float32", "3.4028236e38",
       "invalid value: floating point `340282360000000000000000000000000000000.0`, expected f32"},
      {"float32", "-1e39", "invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32"},
      {"float32", "\"1\"", "invalid type: string \"1\", expected f32"},
      {"float64", "1e39", nullptr},
  };
  check(rows, std::size(rows));
}

TEST(ArgDecoder, AnEnumerationRefusesATextWithTheSettingsReadersWording) {
  const Row rows[] = {
      {"WindowChromeSurface", "\"home\"", nullptr},
      {"WindowChromeSurface", "\"Home\"", "unknown variant `Home`, expected `standard` or `home`"},
      {"UiTheme", "\"Dark\"", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {"UiTheme", "\"\"", "unknown variant ``, expected one of `system`, `light`, `dark`"},
  };
  check(rows, std::size(rows));
}

TEST(ArgDecoder, AValueNestedPastTheBoundIsRefusedUnread) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Needs a name because the rows keep only its c_str(), which has to stay valid until check()
  // returns.
  const std::string too_deep = "nested deeper than " + std::to_string(base::kMaxJsonNesting) + " levels";
  // At the bound the ordinary type error appears; one level more gives the depth refusal instead,
  // even under an unknown field.
  const Row rows[] = {
      {"string", nested(base::kMaxJsonNesting), "invalid type: sequence, expected a string"},
      {"string", nested(base::kMaxJsonNesting + 1), too_deep.c_str()},
      {"nullable(list(string))", nested(50000), too_deep.c_str()},
      {"EnqueueFileTranscriptionsRequest", R"({"unknown": )" + nested(50000) + "}", too_deep.c_str()},
  };
  check(rows, std::size(rows));
}

}  // namespace
}  // namespace velmar::bridge
