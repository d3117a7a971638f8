#include "app/startup_settings.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(StartupSettings, ReadsTheStoreRecordAndKeepsDefaultsForTheRest) {
  auto defaults = velmar::startup_settings_from_store(nlohmann::json::object());
  EXPECT_TRUE(defaults.show_tray_icon);
  EXPECT_FALSE(defaults.start_hidden);
  EXPECT_EQ(defaults.log_level_index, 1);

  auto store = nlohmann::json::parse(R"({"settings": {"show_tray_icon": false, "start_hidden": "yes",
      "log_level": "warn", "autostart_enabled": true, "app_language": "en-GB"}})");
  auto s = velmar::startup_settings_from_store(store);
  EXPECT_FALSE(s.show_tray_icon);
  EXPECT_FALSE(s.start_hidden) << "a value of the wrong type keeps the default";
  EXPECT_EQ(s.log_level_index, 3);
  EXPECT_TRUE(s.autostart_enabled);
  EXPECT_EQ(s.app_language, "en-GB");
}

TEST(StartupSettings, ReadFromTheDataDirectoryEachTime) {
  char tmpl[] = "/tmp/velmar-settings-XXXXXX";
  std::filesystem::path root = ::mkdtemp(tmpl);
  velmar::PathEnvironment env;
  env.portable_root = root;
  EXPECT_TRUE(velmar::read_startup_settings(env).show_tray_icon) << "no file: defaults";
  std::ofstream(root / "settings_store.json") << R"({"settings": {"show_tray_icon": false}})";
  EXPECT_FALSE(velmar::read_startup_settings(env).show_tray_icon);
  std::ofstream(root / "settings_store.json") << "{broken";
  EXPECT_TRUE(velmar::read_startup_settings(env).show_tray_icon);
  std::filesystem::remove_all(root);
}

TEST(StartupSettings, FileLogLevelFromSettingOrDebugOption) {
  velmar::StartupSettings s;
  const std::uint8_t expected[] = {5, 4, 3, 2, 1};
  for (std::uint8_t index = 0; index < 5; ++index) {
    s.log_level_index = index;
    EXPECT_EQ(velmar::file_log_level_for(s, false), expected[index]);
    EXPECT_EQ(velmar::file_log_level_for(s, true), 5);
  }
}

}  // namespace
