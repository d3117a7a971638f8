// The web engine's GPU-buffer renderer is turned off through the environment, unless the user chose.
#include "shellkit/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr const char* kVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

struct Case {
  const char* name;
  std::optional<std::string> before;
  bool set_by_us;
  std::string after;
};

class WebRendererEnvTest : public ::testing::TestWithParam<Case> {
 protected:
  // The environment belongs to the whole process, so a value left behind would reach whatever test
  // runs next in this binary.
  void TearDown() override { ::unsetenv(kVariable); }
};

TEST_P(WebRendererEnvTest, SetsTheVariableOnlyWhenTheUserDidNot) {
  const Case& c = GetParam();
  // Absent and empty are different states for an environment variable, so the absent row unsets it
  // instead of writing an empty string.
  if (c.before)
    ::setenv(kVariable, c.before->c_str(), 1);
  else
    ::unsetenv(kVariable);
  // The result tells whether the call itself set the variable: absent gives true and "1", while a
  // user's "0" gives false and stays "0".
  EXPECT_EQ(shellkit::skip_web_gpu_renderer(), c.set_by_us);
  const char* value = std::getenv(kVariable);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value), c.after);
}

INSTANTIATE_TEST_SUITE_P(Environment, WebRendererEnvTest,
                         ::testing::Values(Case{"Absent", std::nullopt, true, "1"},
                                           Case{"UserTurnedItOn", "0", false, "0"},
                                           Case{"UserTurnedItOff", "1", false, "1"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
