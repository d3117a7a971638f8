/*
 * Checks that file URIs are made from absolute paths only, with spaces, # and non-ASCII bytes
 * percent-encoded, and that text without a scheme is not opened.
 */
#include "shellkit/opener.h"

#include <gtest/gtest.h>

namespace {

TEST(Opener, FileUrisAreEncodedAndOnlyForAbsolutePaths) {
  auto uri = shellkit::opener::file_uri("/home/u/My Recordings/#1 дом");
  ASSERT_TRUE(uri.ok());
  EXPECT_EQ(uri.value(), "file:///home/u/My%20Recordings/%231%20%D0%B4%D0%BE%D0%BC");
  EXPECT_FALSE(shellkit::opener::file_uri("relative/path").ok());
  EXPECT_FALSE(shellkit::opener::open_url("no scheme here").ok());
}

}  // namespace
