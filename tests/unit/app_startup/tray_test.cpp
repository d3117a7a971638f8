/*
 * Checks which icon file the tray takes for a state and theme, that those files exist in the
 * source tree, and which menu labels and tooltip it shows.
 */
#include "app/tray.h"

#include "velmar_version.h"

#include <gtest/gtest.h>

namespace {

using shellkit::Theme;
using velmar::TrayIconState;

TEST(Tray, IconVariantFollowsTheMainWindowTheme) {
  // The suffix names the icon, not the theme: a light theme takes the _dark file, while a dark or
  // unknown theme takes the plain one.
  EXPECT_EQ(velmar::tray_icon_resource(TrayIconState::Idle, Theme::Light), "resources/tray_idle_dark.png");
  EXPECT_EQ(velmar::tray_icon_resource(TrayIconState::Idle, Theme::Dark), "resources/tray_idle.png");
  EXPECT_EQ(velmar::tray_icon_resource(TrayIconState::Idle, std::nullopt), "resources/tray_idle.png");
  EXPECT_EQ(velmar::tray_icon_resource(TrayIconState::Transcribing, Theme::Light),
            "resources/tray_transcribing_dark.png");
  EXPECT_EQ(velmar::tray_icon_resource(TrayIconState::Recording, Theme::Dark), "resources/tray_recording.png");
}

TEST(Tray, IconFilesShipWithTheProgram) {
  for (auto state : {TrayIconState::Idle, TrayIconState::Recording, TrayIconState::Transcribing})
    for (auto theme : {Theme::Light, Theme::Dark})
      EXPECT_TRUE(
          std::filesystem::exists(std::filesystem::path(VELMAR_SOURCE_DIR) / velmar::tray_icon_resource(state, theme)));
}

TEST(Tray, MenuLabelsFallBackByLanguageThenEnglish) {
  using Labels = std::pair<std::string, std::string>;
  const Labels en{"Open Velmar", "Quit"};
  const Labels ru{"Открыть Velmar", "Выйти"};
  // "ru-RU" and "ru_RU" both reach the Russian labels through the part before the separator. The
  // match minds case, so "RU" ends at English, as do an unknown language, an empty locale and none
  // at all.
  const struct {
    std::optional<std::string> locale;
    Labels labels;
  } rows[] = {{std::nullopt, en}, {"en", en}, {"ru", ru}, {"ru-RU", ru}, {"ru_RU", ru},
              {"en-GB", en},      {"de", en}, {"RU", en}, {"", en}};
  for (const auto& r : rows) EXPECT_EQ(velmar::tray_label(r.locale), r.labels) << r.locale.value_or("(none)");
  EXPECT_EQ(velmar::tray_tooltip(), std::string("Velmar v") + VELMAR_VERSION);
}

}  // namespace
