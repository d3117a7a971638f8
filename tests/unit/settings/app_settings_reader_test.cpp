/*
 * Checks how AppSettings::from_value turns JSON into a settings record, from an object with named
 * keys or from an array with fields by position. Most inputs come from a minimal object holding
 * just the required keys, with one or more members added, and results are compared as whole
 * records or exact error texts. Records made by to_value and to_command_text are fed back in,
 * which ties the reader to both writers: a changed field order or type in one shows up here.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

namespace velmar::settings {
namespace {

using nlohmann::json;

// The three required keys plus `extra` members.
json minimal(const json& extra = json::object()) {
  json value = {{"bindings", json::object()}, {"push_to_talk", false}, {"audio_feedback", true}};
  // Assignment by key lets an extra member replace one of the three required ones as well as add a
  // new one.
  for (auto it = extra.begin(); it != extra.end(); ++it) value[it.key()] = it.value();
  return value;
}

// Gives "ok" for input that was accepted, so a case that should have failed shows up as a plain
// text mismatch.
std::string read_error(const json& value) {
  auto read = AppSettings::from_value(value);
  return read ? "ok" : read.error();
}

// The defaults are push_to_talk true and audio_feedback false; the minimal object holds the
// opposite of both, which proves the values come from the input.
TEST(AppSettingsReader, RequiredKeysOnlyGiveTheDefaultRecordWithThoseReplaced) {
  auto read = AppSettings::from_value(minimal());
  ASSERT_TRUE(read) << read.error();
  AppSettings expected;
  expected.bindings.clear();
  expected.push_to_talk = false;
  expected.audio_feedback = true;
  EXPECT_EQ(read.value(), expected);
}

// The cases also fix which error wins. With only bindings present, two keys are missing and
// push_to_talk, the earlier one, is named; a wrongly typed push_to_talk is reported even though
// bindings is missing. Integer fields refuse 60.0 although it is whole, and the i32 cases sit one
// step outside the range, at 2147483648 and -2147483649. For arrays, the length in the message is
// the first position that has no default: three elements fill positions 0 to 2, defaults cover 3
// to 43, and position 44 fails.
TEST(AppSettingsReader, ErrorTable) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"push_to_talk", true}, {"audio_feedback", true}}, "missing field `bindings`"},
      {json{{"bindings", json::object()}}, "missing field `push_to_talk`"},
      {json{{"push_to_talk", "true"}}, "invalid type: string \"true\", expected a boolean"},
      {minimal({{"paste_delay_ms", -1}}), "invalid value: integer `-1`, expected u64"},
      {minimal({{"paste_delay_ms", 60.0}}), "invalid type: floating point `60.0`, expected u64"},
      {minimal({{"history_limit", -1}}), "invalid value: integer `-1`, expected usize"},
      {minimal({{"history_limit", 5.0}}), "invalid type: floating point `5.0`, expected usize"},
      {minimal({{"whisper_gpu_device", 2147483648LL}}), "invalid value: integer `2147483648`, expected i32"},
      {minimal({{"ort_gpu_device", -2147483649LL}}), "invalid value: integer `-2147483649`, expected i32"},
      {minimal({{"ort_gpu_device", 1.5}}), "invalid type: floating point `1.5`, expected i32"},
      {minimal({{"audio_feedback_volume", "0.5"}}), "invalid type: string \"0.5\", expected f32"},
      {minimal({{"audio_feedback_volume", nullptr}}), "invalid type: null, expected f32"},
      {minimal({{"audio_feedback_volume", 1e300}}),
       "invalid value: floating point `1" + std::string(300, '0') + ".0`, expected f32"},
      {minimal({{"word_correction_threshold", true}}), "invalid type: boolean `true`, expected f64"},
      {minimal({{"selected_model", nullptr}}), "invalid type: null, expected a string"},
      {minimal({{"custom_words", json::array({"a", 5})}}), "invalid type: integer `5`, expected a string"},
      {minimal({{"custom_words", "a"}}), "invalid type: string \"a\", expected a sequence"},
      {minimal({{"log_level", 0}}), "invalid value: integer `0`, expected 1-5"},
      {minimal({{"sound_theme", "Pop"}}), "unknown variant `Pop`, expected one of `marimba`, `pop`, `custom`"},
      {nullptr, "invalid type: null, expected struct AppSettings"},
      {"x", "invalid type: string \"x\", expected struct AppSettings"},
      {7, "invalid type: integer `7`, expected struct AppSettings"},
      {json::array(), "invalid length 0, expected struct AppSettings with 51 elements"},
      {json::array({json::object()}), "invalid length 1, expected struct AppSettings with 51 elements"},
      {json::array({json::object(), true, false}), "invalid length 44, expected struct AppSettings with 51 elements"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read_error(input), expected) << input.dump();
}

// Shows where the reader is lenient: an integer is fine for a float, null empties an optional, and
// the lowest i32 is in range. Unknown keys are ignored and names are case-sensitive; had
// Push_To_Talk matched push_to_talk, its value 5 would have failed as a non-boolean.
TEST(AppSettingsReader, AcceptedValues) {
  auto read = AppSettings::from_value(minimal({{"audio_feedback_volume", 1},
                                               {"whisper_gpu_device", -2147483648LL},
                                               {"paste_delay_ms", 0},
                                               {"selected_microphone", nullptr},
                                               {"custom_filler_words", json::array()},
                                               {"log_level", "ERROR"},
                                               {"keyboard_implementation", "zorla_keys"},
                                               {"Push_To_Talk", 5},
                                               {"pushToTalk", json::object()}}));
  ASSERT_TRUE(read) << read.error();
  const auto& s = read.value();
  EXPECT_EQ(s.audio_feedback_volume, 1.0f);
  EXPECT_EQ(s.whisper_gpu_device, -2147483648LL);
  EXPECT_EQ(s.paste_delay_ms, 0u);
  EXPECT_FALSE(s.selected_microphone);
  // An empty list stays distinct from an unset one: the optional is filled but holds no words.
  ASSERT_TRUE(s.custom_filler_words);
  EXPECT_TRUE(s.custom_filler_words->empty());
  EXPECT_FALSE(s.external_script_path);
  EXPECT_EQ(s.log_level, LogLevel::Error);
  EXPECT_EQ(s.keyboard_implementation, KeyboardImplementation::NativeKeys);
  EXPECT_FALSE(s.push_to_talk);
}

// The volume 0.7f survives because widening a float to 64 bits and narrowing it again is exact.
TEST(AppSettingsReader, EveryStoredRecordReadsBackEqual) {
  AppSettings s;
  s.audio_feedback_volume = 0.7f;
  s.word_correction_threshold = 0.33;
  s.selected_microphone = "USB mic";
  s.custom_words = {"Velmar", "ONNX"};
  s.custom_filler_words = std::vector<std::string>{"um"};
  // The largest 64-bit unsigned value, 2^64 - 1, would be rounded if it passed through a double on
  // the way.
  s.history_limit = 18446744073709551615ULL;
  s.post_process_api_keys["openai"] = "sk-1";
  s.post_process_selected_prompt_id = "default_improve_transcriptions";
  s.ort_gpu_device = 2;
  s.paste_method = PasteMethod::ExternalScript;
  auto read = AppSettings::from_value(to_value(s));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), s);
}

TEST(AppSettingsReader, ArrayFormByPosition) {
  // The command form lists the fields in declaration order, which is the array form's order.
  json fields = json::array();
  // ordered_json keeps the members in text order, where plain json would sort them and mix up the
  // positions. Each value is dumped and parsed again to move it from one JSON type to the other.
  for (const auto& value : nlohmann::ordered_json::parse(to_command_text(AppSettings{}))) {
    fields.push_back(json::parse(value.dump()));
  }
  ASSERT_EQ(fields.size(), 51u);
  // Position 1 is push_to_talk, whose default is true, so false shows that the array was really
  // used.
  fields[1] = false;

  // Takes positions 0 to 44, the shortest array that is accepted; the six fields at 45 to 50 fall
  // back to their defaults.
  json first45(fields.begin(), fields.begin() + 45);
  auto read = AppSettings::from_value(first45);
  ASSERT_TRUE(read) << read.error();
  AppSettings expected;
  expected.push_to_talk = false;
  EXPECT_EQ(read.value(), expected);

  // One element fewer leaves position 44 empty. That field may be absent as an object key but not
  // as an array element.
  EXPECT_EQ(read_error(json(fields.begin(), fields.begin() + 44)),
            "invalid length 44, expected struct AppSettings with 51 elements");
  json too_long = fields;
  too_long.push_back(1);
  EXPECT_EQ(read_error(too_long), "invalid length 52, expected fewer elements in array");
  // The array still has 52 elements, yet the bad type at position 50 is reported, so elements are
  // read before the surplus is noticed.
  too_long[50] = "x";
  EXPECT_EQ(read_error(too_long), "invalid type: string \"x\", expected u64");
}

}  // namespace
}  // namespace velmar::settings
