/*
 * Checks the step from the stored settings record to the startup settings, and the file log level
 * worked out from those settings and a debug switch.
 */
#include "app/startup_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(StartupSettings, TakeTheFieldsOfTheSettingsRecord) {
  velmar::settings::AppSettings record;
  auto defaults = velmar::startup_settings_from(record);
  EXPECT_TRUE(defaults.show_tray_icon);
  EXPECT_FALSE(defaults.start_hidden);

  record.show_tray_icon = false;
  record.start_hidden = true;
  record.log_level = velmar::settings::LogLevel::Warn;
  record.autostart_enabled = true;
  record.app_language = "en";
  auto s = velmar::startup_settings_from(record);
  EXPECT_FALSE(s.show_tray_icon);
  EXPECT_TRUE(s.start_hidden);
  EXPECT_EQ(s.log_level_index, 3);
  EXPECT_TRUE(s.autostart_enabled);
  EXPECT_EQ(s.app_language, "en");
}

TEST(StartupSettings, FileLogLevelFromSettingOrDebugOption) {
  velmar::StartupSettings s;
  // The position is the log level index and the scale runs backwards as 5 - index, so Warn, index
  // 3 above, gives 2.
  const std::uint8_t expected[] = {5, 4, 3, 2, 1};
  for (std::uint8_t index = 0; index < 5; ++index) {
    s.log_level_index = index;
    EXPECT_EQ(velmar::file_log_level_for(s, false), expected[index]);
    EXPECT_EQ(velmar::file_log_level_for(s, true), 5);
  }
}

}  // namespace
