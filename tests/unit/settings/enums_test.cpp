/*
 * Checks how the settings enums are read from JSON, written back, named in diagnostics and taken
 * from command arguments. Readers for different enum types are wrapped in one function type, so a
 * single table can compare each outcome as text, with either the stored name or the exact error.
 * The later tests fix the numeric order of enumerators, the log level numbers and the prefix that
 * from_command_arg puts before a reader's message.
 */
#include "settings/command_args.h"
#include "settings/enums.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmar::settings {
namespace {

using nlohmann::json;

// "ok <stored text>" or "err <message>": one comparable outcome for every reader.
template <SettingsEnum E>
std::string outcome(const base::Result<E>& result) {
  // Success shows the stored text of the value, not the input, so an alias such as zorla_keys
  // comes out as "ok native_keys".
  return result ? "ok " + std::string(stored_text(result.value())) : "err " + result.error();
}

// Hides the enum type behind std::function, which lets rows for different enums share one vector.
template <SettingsEnum E>
std::function<std::string(const json&)> reader() {
  return [](const json& value) { return outcome(read_setting_enum<E>(value)); };
}

// One table row; what labels the row in a failure message, since several rows use the same reader.
struct ReadCase {
  const char* what;
  std::function<std::string(const json&)> read;
  json input;
  std::string expected;
};

// Most enums accept the exact text or an object with one member whose value is null. The member
// name is checked before its value, so {"Pop":1} fails as an unknown variant while {"pop":1} fails
// on the 1. Nothing is trimmed, and case matters except for log levels. Messages join two names
// with "or" and list three or more after "one of"; the alias zorla_keys is listed too, though it
// is not written back.
TEST(SettingsEnums, ReadersAcceptStoredTextsAndAliasesAndRefuseTheRestWithExactTexts) {
  // Log levels follow their own rules: any letter case, or an integer from 1 for trace to 5 for
  // error, but no object form. 0 and 6 are reported as out of range, whereas -1 and 2.0 are
  // reported as the wrong type.
  const std::vector<ReadCase> cases = {
      {"exact text", reader<SoundTheme>(), "marimba", "ok marimba"},
      {"case differs", reader<SoundTheme>(), "Marimba",
       "err unknown variant `Marimba`, expected one of `marimba`, `pop`, `custom`"},
      {"unit-variant object", reader<SoundTheme>(), json::parse(R"({"pop":null})"), "ok pop"},
      {"object member not null", reader<SoundTheme>(), json::parse(R"({"pop":1})"),
       "err invalid type: integer `1`, expected unit"},
      {"object member unknown", reader<SoundTheme>(), json::parse(R"({"Pop":1})"),
       "err unknown variant `Pop`, expected one of `marimba`, `pop`, `custom`"},
      {"empty object", reader<SoundTheme>(), json::object(), "err invalid value: map, expected map with a single key"},
      {"two members", reader<SoundTheme>(), json::parse(R"({"pop":null,"custom":null})"),
       "err invalid value: map, expected map with a single key"},
      {"number", reader<SoundTheme>(), 3, "err invalid type: integer `3`, expected string or map"},
      {"null", reader<SoundTheme>(), nullptr, "err invalid type: null, expected string or map"},
      {"two names", reader<ClipboardHandling>(), "Copy",
       "err unknown variant `Copy`, expected `dont_modify` or `copy_to_clipboard`"},
      {"old keyboard name", reader<KeyboardImplementation>(), "zorla_keys", "ok native_keys"},
      {"old keyboard name as object", reader<KeyboardImplementation>(), json::parse(R"({"zorla_keys":null})"),
       "ok native_keys"},
      {"keyboard name case", reader<KeyboardImplementation>(), "Native_Keys",
       "err unknown variant `Native_Keys`, expected one of `shellkit`, `zorla_keys`, `native_keys`"},
      {"timeout", reader<ModelUnloadTimeout>(), "min5", "ok min5"},
      {"timeout capital", reader<ModelUnloadTimeout>(), "Min5",
       "err unknown variant `Min5`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
       "`hour1`, `sec15`"},
      {"timeout reversed", reader<ModelUnloadTimeout>(), "5min",
       "err unknown variant `5min`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
       "`hour1`, `sec15`"},
      {"timeout leading space", reader<ModelUnloadTimeout>(), " min5",
       "err unknown variant ` min5`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
       "`hour1`, `sec15`"},
      {"level upper case", reader<LogLevel>(), "WARN", "ok warn"},
      {"level mixed case", reader<LogLevel>(), "Warn", "ok warn"},
      {"level 1 is trace", reader<LogLevel>(), 1, "ok trace"},
      {"level 3 is info", reader<LogLevel>(), 3, "ok info"},
      {"level 5 is error", reader<LogLevel>(), 5, "ok error"},
      {"level 0", reader<LogLevel>(), 0, "err invalid value: integer `0`, expected 1-5"},
      {"level 6", reader<LogLevel>(), 6, "err invalid value: integer `6`, expected 1-5"},
      {"level negative", reader<LogLevel>(), -1,
       "err invalid type: integer `-1`, expected a string or integer representing log level"},
      {"level float", reader<LogLevel>(), 2.0,
       "err invalid type: floating point `2.0`, expected a string or integer representing log level"},
      {"level object", reader<LogLevel>(), json::parse(R"({"warn":null})"),
       "err invalid type: map, expected a string or integer representing log level"},
      {"level unknown", reader<LogLevel>(), "Warning",
       "err unknown variant `Warning`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {"level with space", reader<LogLevel>(), " warn",
       "err unknown variant ` warn`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what;
}

// Debug names are texts of their own and need not match the C++ enumerator: Directml gives
// "DirectMl". Renaming an enumerator must not change them.
TEST(SettingsEnums, DebugNamesAreTheCamelCaseIdentifiers) {
  EXPECT_EQ(debug_name(OrtAcceleratorSetting::Directml), "DirectMl");
  EXPECT_EQ(debug_name(PasteMethod::CtrlShiftV), "CtrlShiftV");
  EXPECT_EQ(debug_name(RecordingRetentionPeriod::PreserveLimit), "PreserveLimit");
  EXPECT_EQ(debug_name(RecordingRetentionPeriod::Months3), "Months3");
  EXPECT_EQ(debug_name(OverlayPosition::None), "None");
  EXPECT_EQ(debug_name(KeyboardImplementation::NativeKeys), "NativeKeys");
}

TEST(SettingsEnums, DeclarationOrderAndWrittenTexts) {
  // Enumerators count from 0 in the order the error text lists them, so immediately is 1 and
  // sec15, the eighth name, is 7. A new value placed in between would shift those after it.
  EXPECT_EQ(static_cast<int>(ModelUnloadTimeout::Sec15), 7);
  EXPECT_EQ(static_cast<int>(ModelUnloadTimeout::Immediately), 1);
  EXPECT_EQ(to_value(KeyboardImplementation::NativeKeys), json("native_keys"));
  EXPECT_EQ(to_value(LogLevel::Debug), json("debug"));
  // This scale runs opposite to the one the reader accepts: trace is read from 1 but gives 5 here,
  // and error is read from 5 but gives 1. The two must not be interchanged.
  EXPECT_EQ(file_log_level(LogLevel::Trace), 5);
  EXPECT_EQ(file_log_level(LogLevel::Error), 1);
}

// from_command_arg picks one key out of the argument object and passes its value to the enum's
// reader. On failure it puts the argument and command names before the reader's own message, which
// stays unchanged.
TEST(SettingsEnums, CommandArgumentsCarryTheDispatcherText) {
  auto timeout = from_command_arg<ModelUnloadTimeout>("set_model_unload_timeout", "timeout", json{{"timeout", "Min5"}});
  ASSERT_FALSE(timeout);
  EXPECT_EQ(timeout.error(),
            "invalid args `timeout` for command `set_model_unload_timeout`: unknown variant `Min5`, expected one of "
            "`never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`");

  // A missing key gets a message of its own that names the command and key, instead of being read
  // as null.
  auto missing = from_command_arg<UiTheme>("change_ui_theme_setting", "theme", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `theme` for command `change_ui_theme_setting`: command change_ui_theme_setting missing "
            "required key theme");

  // The reader's leniency carries over to commands, so an upper-case level is accepted here as
  // well.
  auto level = from_command_arg<LogLevel>("set_log_level", "level", json{{"level", "INFO"}});
  ASSERT_TRUE(level);
  EXPECT_EQ(level.value(), LogLevel::Info);
  // Further members of the argument object, such as other, do not disturb the lookup.
  auto accelerator = from_command_arg<OrtAcceleratorSetting>("change_ort_accelerator_setting", "accelerator",
                                                             json{{"accelerator", "directml"}, {"other", 1}});
  ASSERT_TRUE(accelerator);
  EXPECT_EQ(accelerator.value(), OrtAcceleratorSetting::Directml);
}

}  // namespace
}  // namespace velmar::settings
