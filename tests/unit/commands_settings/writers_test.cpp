// The writers of choices given as text fall back to their default; the announced flags reach every window.
#include "settings_commands_fixture.h"

namespace velmar::commands::testing {
namespace {

// One row drives one command. `key` names the argument the command reads, and `field` is a JSON
// pointer into the stored settings, so it needs its leading slash.
struct Fallback {
  const char* command;
  const char* key;
  const char* valid;    // a text other than the default, stored first
  const char* invalid;  // then this one
  const char* field;
  const char* default_text;
  const char* warning;
};

// Matching is exact: 'Pop' is refused though 'pop' is known, 'ctrl-v' is not taken for 'ctrl_v',
// and an empty key text counts as unknown. The warnings end in a newline because the whole
// captured log is compared.
const std::vector<Fallback> kFallbacks = {
    {"change_sound_theme_setting", "theme", "pop", "Pop", "/sound_theme", "marimba",
     "warning Invalid sound theme 'Pop', defaulting to marimba\n"},
    {"change_typing_tool_setting", "tool", "wtype", "xdo", "/typing_tool", "auto",
     "warning Invalid typing tool 'xdo', defaulting to auto\n"},
    {"change_paste_method_setting", "method", "direct", "ctrl-v", "/paste_method", "ctrl_v",
     "warning Invalid paste method 'ctrl-v', defaulting to ctrl_v\n"},
    {"change_auto_submit_key_setting", "key", "ctrl_enter", "", "/auto_submit_key", "enter",
     "warning Invalid auto submit key '', defaulting to enter\n"},
    {"change_clipboard_handling_setting", "handling", "copy_to_clipboard", "keep", "/clipboard_handling", "dont_modify",
     "warning Invalid clipboard handling 'keep', defaulting to dont_modify\n"},
    {"change_overlay_position_setting", "position", "top", "left", "/overlay_position", "bottom",
     "warning Invalid overlay position 'left', defaulting to bottom\n"},
};

TEST_F(SettingsCommandsTest, UnknownChoiceTextStoresTheDefaultAfterAWarning) {
  for (const auto& row : kFallbacks) {
    SCOPED_TRACE(row.command);
    const json::json_pointer field(row.field);
    // With another value stored first, a second call that wrote nothing would fail the test. In
    // the first row the field goes from 'pop' to 'marimba'.
    ASSERT_TRUE(call(row.command, json{{row.key, row.valid}}.dump()).ok);
    ASSERT_EQ(stored_value().at(field), row.valid);
    // Capture begins after the valid call, so the exact comparison below covers the refused text
    // alone.
    LogCapture log("velmar_lib::shortcut");
    auto answer = call(row.command, json{{row.key, row.invalid}}.dump());
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(stored_value().at(field), row.default_text);
    EXPECT_EQ(log.text(), row.warning);
  }
}

TEST_F(SettingsCommandsTest, FlagsAreAnnouncedToEveryWindow) {
  const std::vector<std::pair<const char*, const char*>> flags = {
      {"change_autostart_setting", "autostart_enabled"},
      {"change_update_checks_setting", "update_checks_enabled"},
      {"change_debug_mode_setting", "debug_mode"},
      {"change_start_hidden_setting", "start_hidden"},
  };
  for (const auto& [command, setting] : flags) {
    for (bool value : {true, false}) {
      // Emptied before each call so that the size check counts this call's events alone.
      events->sent.clear();
      ASSERT_TRUE(call(command, json{{"enabled", value}}.dump()).ok);
      ASSERT_EQ(events->sent.size(), 1u) << command;
      EXPECT_EQ(events->sent[0].first, "settings-changed");
      // Compared as text, so key order counts: ordered_json keeps 'setting' first, as in
      // {"setting":"debug_mode","value":true}. The bare event name above shows a broadcast, since
      // the recorder puts a label before the name of an event sent to one window.
      EXPECT_EQ(events->sent[0].second, nlohmann::ordered_json({{"setting", setting}, {"value", value}}).dump());
    }
  }
  // The other writers announce nothing.
  events->sent.clear();
  ASSERT_TRUE(call("change_sound_theme_setting", R"({"theme":"pop"})").ok);
  ASSERT_TRUE(call("change_ptt_setting", R"({"enabled":false})").ok);
  EXPECT_TRUE(events->sent.empty());
}

TEST_F(SettingsCommandsTest, AutostartSwitchesTheLoginEntry) {
  const auto entry = config_home / "autostart" / "Velmar.desktop";
  // Switching on first makes the later absence a removal. The file name comes from the application
  // name the fixture gives to AutoLaunch.
  ASSERT_TRUE(call("change_autostart_setting", R"({"enabled":true})").ok);
  EXPECT_TRUE(std::filesystem::exists(entry));
  ASSERT_TRUE(call("change_autostart_setting", R"({"enabled":false})").ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(stored().autostart_enabled);
}

TEST_F(SettingsCommandsTest, AutostartThatCannotBeSwitchedStillStoresAndAnnounces) {
  // A plain file where the autostart folder's parent should be: the entry cannot be written.
  std::ofstream(config_home.string()) << "not a folder";
  // A failed login entry does not fail the command, so the stored flag can differ from what the
  // desktop has.
  ASSERT_TRUE(call("change_autostart_setting", R"({"enabled":true})").ok);
  EXPECT_TRUE(stored().autostart_enabled);
  ASSERT_EQ(events->sent.size(), 1u);
  EXPECT_EQ(events->sent[0].second, R"({"setting":"autostart_enabled","value":true})");
}

}  // namespace
}  // namespace velmar::commands::testing
