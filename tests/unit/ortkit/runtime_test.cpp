// Opening ONNX Runtime by hand: the library the program was built with answers its API table; a missing
// library or one that is not the runtime is an error text naming it.
#include "ortkit/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OrtkitRuntimeTest, BuiltRuntimeLoadsOnce) {
  ASSERT_TRUE(ortkit::load_runtime().ok()) << ortkit::load_runtime().error();
  EXPECT_TRUE(ortkit::load_runtime().ok());
  auto api = ortkit::open_runtime(ORTKIT_RUNTIME_PATH);
  ASSERT_TRUE(api.ok()) << api.error();
  EXPECT_NE(api.value(), nullptr);
}

struct UnusableLibrary {
  const char* library;
  const char* says;
};

class OrtkitUnusableRuntimeTest : public testing::TestWithParam<UnusableLibrary> {};

TEST_P(OrtkitUnusableRuntimeTest, IsAnErrorNamingTheLibrary) {
  auto api = ortkit::open_runtime(GetParam().library);
  ASSERT_FALSE(api.ok());
  EXPECT_EQ(api.error().rfind(std::string("Failed to load ONNX Runtime (") + GetParam().library + "): ", 0), 0u)
      << api.error();
  EXPECT_NE(api.error().find(GetParam().says), std::string::npos) << api.error();
}

INSTANTIATE_TEST_SUITE_P(Libraries, OrtkitUnusableRuntimeTest,
                         testing::Values(UnusableLibrary{"/nonexistent/libonnxruntime.so.1", "No such file"},
                                         UnusableLibrary{"libvelmar-absent-runtime.so.1", "cannot open"},
                                         // A real shared library that is not the runtime.
                                         UnusableLibrary{"libz.so.1", "no OrtGetApiBase"}));

}  // namespace
