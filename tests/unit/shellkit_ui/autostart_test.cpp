/*
 * Checks the desktop entry that starts the application at login: how the Exec path is quoted, how
 * the file is written and removed, and which configuration folder is chosen. The entry is written
 * below a fresh temporary folder passed in as the configuration home, so the user's own entries
 * are not touched.
 */
#include "shellkit/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
  // Written as they appear in the file: the quoting escapes, then the string-value escape of backslashes.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/usr/bin/velmar", R"("/usr/bin/velmar")"},
      {"/opt/My Apps/velmar", R"("/opt/My Apps/velmar")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/velmar", R"("/100%%/velmar")"},
  };
  // A double quote becomes `\"` and then `\\"`, as the second step doubles the backslash; a
  // backslash grows to two and then to four. A percent sign is doubled because Exec reads a single
  // one as the start of a field code.
  for (const auto& c : cases) {
    auto quoted = shellkit::quote_exec_argument(c.in);
    ASSERT_TRUE(quoted.ok()) << c.in;
    EXPECT_EQ(quoted.value(), c.out) << c.in;
  }
  // A newline would end the Exec line, so such a path is refused.
  EXPECT_FALSE(shellkit::quote_exec_argument("/a\nb").ok());
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  char tmpl[] = "/tmp/velmar-autostart-XXXXXX";
  fs::path home = ::mkdtemp(tmpl);
  // The config folder does not exist yet, so enable() has to create the folders on the way.
  shellkit::AutoLaunch launch("Velmar", "/opt/Velmar App/velmar", {}, home / "config");
  EXPECT_FALSE(launch.is_enabled());
  ASSERT_TRUE(launch.enable().ok());
  EXPECT_TRUE(launch.is_enabled());
  EXPECT_EQ(launch.entry_path(), home / "config" / "autostart" / "Velmar.desktop");
  std::ifstream in(launch.entry_path());
  std::stringstream text;
  text << in.rdbuf();
  // The newlines in the searched text pin Exec to the start of a line and show that nothing
  // follows the quoted path.
  EXPECT_NE(text.str().find("\nExec=\"/opt/Velmar App/velmar\"\n"), std::string::npos) << text.str();
  EXPECT_TRUE(text.str().starts_with("[Desktop Entry]\nType=Application\n"));
  ASSERT_TRUE(launch.disable().ok());
  EXPECT_FALSE(launch.is_enabled());
  EXPECT_TRUE(launch.disable().ok()) << "disabling twice is fine";
  fs::remove_all(home);
}

TEST(Autostart, ConfigHomeComesFromXdgElseHome) {
  using shellkit::AutoLaunch;
  EXPECT_EQ(AutoLaunch::config_home_from("/x/cfg", "/home/u"), fs::path("/x/cfg"));
  // A relative value counts as unset.
  EXPECT_EQ(AutoLaunch::config_home_from("rel", "/home/u"), fs::path("/home/u/.config"));
  EXPECT_EQ(AutoLaunch::config_home_from(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
