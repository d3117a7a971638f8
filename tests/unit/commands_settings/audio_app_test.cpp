// The audio and application commands whose bodies need no stream: stored device choices, the consent
// status, custom sounds, and what the window commands ask of the application.
#include "commands/app_control.h"
#include "platform/consent_source.h"
#include "settings_commands_fixture.h"

namespace velmar::commands::testing {
namespace {

// Answers each location from a fixed list instead of the system. The location is used directly as
// an index, so the list needs an entry for every location asked about; the rows below supply
// three.
class FixedConsent final : public platform::ConsentSource {
 public:
  explicit FixedConsent(std::vector<std::optional<std::string>> values) : values_(std::move(values)) {}
  std::optional<std::string> read(int location) const override { return values_[static_cast<size_t>(location)]; }

 private:
  std::vector<std::optional<std::string>> values_;
};

using AudioAppCommandsTest = SettingsCommandsTest;

TEST_F(AudioAppCommandsTest, DeviceNamesStoreDefaultAsUnset) {
  struct Row {
    const char* setter;
    const char* getter;
    // A pointer to the settings field, so one loop can check through stored() what each setter
    // really wrote and not just what its getter says.
    std::optional<std::string> settings::AppSettings::*field;
  } rows[] = {
      {"set_selected_microphone", "get_selected_microphone", &settings::AppSettings::selected_microphone},
      {"set_clamshell_microphone", "get_clamshell_microphone", &settings::AppSettings::clamshell_microphone},
      {"set_selected_output_device", "get_selected_output_device", &settings::AppSettings::selected_output_device}};
  for (const auto& row : rows) {
    // An unset field reads as "default", and storing "default" clears the field again, so the word
    // itself does not end up in the settings.
    EXPECT_EQ(call(row.getter).text, "\"default\"") << row.getter;
    EXPECT_TRUE(call(row.setter, R"({"deviceName": "USB Mic"})").ok);
    EXPECT_EQ(stored().*row.field, "USB Mic");
    EXPECT_EQ(call(row.getter).text, "\"USB Mic\"");
    EXPECT_TRUE(call(row.setter, R"({"deviceName": "Default"})").ok);
    EXPECT_EQ(call(row.getter).text, "\"Default\"") << "only the lower-case text means the default";
    EXPECT_TRUE(call(row.setter, R"({"deviceName": "default"})").ok);
    EXPECT_FALSE((stored().*row.field).has_value());
    EXPECT_EQ(call(row.getter).text, "\"default\"");
  }
}

TEST_F(AudioAppCommandsTest, MicrophoneModeIsStored) {
  EXPECT_EQ(call("get_microphone_mode").text, "false");
  // A command without a result answers with JSON null, which the text form shows as "null".
  EXPECT_EQ(call("update_microphone_mode", R"({"alwaysOn": true})").text, "null");
  EXPECT_EQ(call("get_microphone_mode").text, "true");
  EXPECT_FALSE(call("update_microphone_mode", R"({"always_on": true})").ok) << "keys are camelCase";
}

TEST_F(AudioAppCommandsTest, ConsentStatusCombinesTheThreePlaces) {
  using V = std::vector<std::optional<std::string>>;
  // The values stand for device, app and desktop app access, in that order. One denial makes the
  // overall answer denied, and it is allowed when all three are. Allow, Prompt, Allow gives
  // unknown, because Prompt is neither. Letter case does not matter: ALLOW and allow both count.
  struct Row {
    V values;
    const char* expected;
  } rows[] = {
      {{std::nullopt, std::nullopt, std::nullopt},
       R"({"supported":true,"overall_access":"unknown","device_access":"unknown","app_access":"unknown","desktop_app_access":"unknown"})"},
      {{"Deny", "Allow", "Allow"},
       R"({"supported":true,"overall_access":"denied","device_access":"denied","app_access":"allowed","desktop_app_access":"allowed"})"},
      {{"ALLOW", "allow", "Allow"},
       R"({"supported":true,"overall_access":"allowed","device_access":"allowed","app_access":"allowed","desktop_app_access":"allowed"})"},
      {{"Allow", "Prompt", "Allow"},
       R"({"supported":true,"overall_access":"unknown","device_access":"allowed","app_access":"unknown","desktop_app_access":"allowed"})"},
  };
  for (const auto& row : rows) {
    // Every row gets its own state and dispatcher, so the source registered for one row cannot
    // answer for the next.
    shellkit::AppState consent_state;
    // Registered under the interface type, since that is the type the command looks up; the
    // concrete type is known only to this test.
    consent_state.manage<platform::ConsentSource>(std::make_shared<FixedConsent>(row.values));
    bridge::Dispatcher own(consent_state, owner_enum_decoders());
    std::string answer;
    // The callback writes to a local and the check follows directly, so this relies on the command
    // answering before invoke_handler returns.
    own.invoke_handler({"get_windows_microphone_permission_status", json::object(), "main",
                        [&](bool, nlohmann::ordered_json v) { answer = v.dump(); }});
    EXPECT_EQ(answer, row.expected);
  }
}

TEST_F(AudioAppCommandsTest, CustomSoundsAreFilesInTheDataFolder) {
  PathEnvironment paths;
  // With the portable root set to the test's folder, that folder becomes the data folder in which
  // the command looks for the sounds.
  paths.portable_root = data_dir;
  state->manage(std::make_shared<PathEnvironment>(paths));
  std::filesystem::create_directories(data_dir);
  EXPECT_EQ(call("check_custom_sounds").text, R"({"start":false,"stop":false})");
  // The stream is a temporary, so the file is closed before the check. Four bytes are no playable
  // sound, which shows that presence is tested and not content.
  std::ofstream(data_dir / "custom_start.wav") << "RIFF";
  EXPECT_EQ(call("check_custom_sounds").text, R"({"start":true,"stop":false})");
  // Links are followed: one to a folder counts as present, one whose target is gone as absent.
  std::filesystem::remove(data_dir / "custom_start.wav");
  std::filesystem::create_directories(data_dir / "sounds");
  std::filesystem::create_symlink(data_dir / "sounds", data_dir / "custom_start.wav");
  std::filesystem::create_symlink(data_dir / "gone.wav", data_dir / "custom_stop.wav");
  EXPECT_EQ(call("check_custom_sounds").text, R"({"start":true,"stop":false})");
  EXPECT_EQ(call("get_available_typing_tools").text, R"(["auto"])");
}

TEST_F(AudioAppCommandsTest, WindowCommandsGoThroughTheApplication) {
  // No AppControl is registered yet. Hiding and syncing then report a missing window, while
  // showing answers null as if it had worked.
  EXPECT_EQ(call("hide_main_window_command").text, "\"Main window not found\"");
  EXPECT_EQ(call("sync_window_chrome_command", R"({"surface": "home"})").text, "\"Main window not found\"");
  EXPECT_EQ(call("show_main_window_command").text, "null") << "showing never fails";

  auto control = std::make_shared<AppControl>();
  // Collects the calls in order, so the last check covers which actions ran, their sequence and
  // the absence of extra ones.
  std::vector<std::string> done;
  control->show_main_window = [&] { done.push_back("show"); };
  control->hide_main_window = [&] {
    done.push_back("hide");
    return base::ok_status();
  };
  control->cancel_current_operation = [&] { done.push_back("cancel"); };
  control->sync_window_chrome = [&](const std::string& surface) {
    done.push_back(surface);
    return base::ok_status();
  };
  state->manage(control);
  for (const char* command : {"show_main_window_command", "hide_main_window_command", "cancel_operation"})
    EXPECT_EQ(call(command).text, "null");
  EXPECT_EQ(call("sync_window_chrome_command", R"({"surface": "home"})").text, "null");
  // The unknown surface is refused before the application is asked, which is why "dark" is missing
  // from the list below.
  EXPECT_FALSE(call("sync_window_chrome_command", R"({"surface": "dark"})").ok);
  EXPECT_EQ(done, (std::vector<std::string>{"show", "hide", "cancel", "home"}));
}

}  // namespace
}  // namespace velmar::commands::testing
