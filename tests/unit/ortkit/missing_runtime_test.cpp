// ortkit built to look for a runtime that is installed neither where the build found it nor on the search path: every entry point answers the loader's error
// instead of calling into an API table that was never set.
#include "ortkit/session.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kExpected = "Failed to load ONNX Runtime (libvelmar-absent-runtime.so.1): ";

TEST(OrtkitMissingRuntimeTest, EnvironmentAndTensorsAnswerTheLoadError) {
  auto env = ortkit::Environment::create("ortkit-test");
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().rfind(kExpected, 0), 0u) << env.error();

  auto tensor = ortkit::Tensor::floats({1, 2}, {0.5f, 1.5f});
  auto view = tensor.view();
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error().rfind(kExpected, 0), 0u) << view.error();
}

}  // namespace
