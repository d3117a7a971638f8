/*
 * Checks the folder rules on hand-filled PathEnvironment values: a portable root comes first, then
 * an absolute XDG data home, then the home folder, and with none of them there is an error. Logs
 * sit under the data folder and so move with it, while the bundled voice model is looked up beside
 * the executable.
 */
#include "base/data_dir.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(DataDir, PerUserFolderFollowsXdgThenHome) {
  PathEnvironment env;
  env.home = "/home/ann";
  env.executable_dir = "/opt/velmar";
  EXPECT_EQ(get_app_data_dir(env).value(), "/home/ann/.local/share/app.velmar");
  env.xdg_data_home = "/data/xdg";
  EXPECT_EQ(get_app_data_dir(env).value(), "/data/xdg/app.velmar");
  EXPECT_EQ(get_log_dir(env).value(), "/data/xdg/app.velmar/logs");
  EXPECT_EQ(resolve_app_data_path(env, "custom_start.wav").value(), "/data/xdg/app.velmar/custom_start.wav");
  EXPECT_FALSE(webview_data_dir(env));
  env.xdg_data_home = "relative";  // ignored, as XDG asks
  EXPECT_EQ(get_app_data_dir(env).value(), "/home/ann/.local/share/app.velmar");
  EXPECT_EQ(resolve_vad_model_path(env).value(), "/opt/velmar/resources/models/silero_vad_v4.onnx");
}

TEST(DataDir, PortableRootWinsEvenWithoutAHome) {
  PathEnvironment env;
  env.portable_root = "/media/stick/Data";
  EXPECT_EQ(get_app_data_dir(env).value(), "/media/stick/Data");
  EXPECT_EQ(get_log_dir(env).value(), "/media/stick/Data/logs");
  EXPECT_EQ(webview_data_dir(env).value(), "/media/stick/Data/webview");
  // The portable root does not count as a per-user folder, so with no home this one stays empty.
  EXPECT_FALSE(user_app_data_dir(env));
}

TEST(DataDir, NoHomeIsAnErrorText) {
  PathEnvironment env;
  auto dir = get_app_data_dir(env);
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().empty());
}

}  // namespace
}  // namespace velmar
