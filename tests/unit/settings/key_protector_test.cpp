/*
 * Checks that KeyProtector turns an API key into a marked, unreadable text and back, using a key
 * kept in a file. The file is made on the first non-empty protect call, and a later instance with
 * the same path can open what an earlier one stored. Failures are returned as an error or an empty
 * result.
 */
#include "settings/key_protector.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace velmar::settings {
namespace {

TEST(KeyProtector, RoundTripWithAPerUserKeyFile) {
  testing::TempDir dir;
  const auto key_file = dir.path() / "config" / "app.velmar" / "settings.key";
  KeyProtector keys(key_file);
  EXPECT_EQ(keys.protect("").value(), "");
  EXPECT_FALSE(std::filesystem::exists(key_file));  // nothing to protect, no key made

  auto stored = keys.protect("sk-abc");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(KeyProtector::is_protected(stored.value()));
  EXPECT_EQ(stored.value().find("sk-abc"), std::string::npos);
  EXPECT_NE(keys.protect("sk-abc").value(), stored.value());  // a fresh nonce each time
  // The key file is readable and writable by its owner alone, and the directory made for it is
  // closed to others.
  EXPECT_EQ(testing::mode_of(key_file), 0600u);
  EXPECT_EQ(testing::mode_of(key_file.parent_path()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key_file), 32u);

  KeyProtector again(key_file);
  EXPECT_EQ(again.unprotect(stored.value()), "sk-abc");
}

TEST(KeyProtector, ValuesItCannotOpenReadAsNothing) {
  testing::TempDir dir;
  KeyProtector mine(dir.path() / "a.key");
  KeyProtector other(dir.path() / "b.key");
  const std::string stored = mine.protect("sk-abc").value();
  EXPECT_FALSE(other.unprotect(stored));  // other user's key (none yet: no file)
  (void)other.protect("x");
  EXPECT_FALSE(other.unprotect(stored));  // other user's key
  std::string damaged = stored;
  // Picks whichever of A and B differs from the current character, so the text is certain to
  // change.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(mine.unprotect(damaged));
  EXPECT_FALSE(mine.unprotect("velmar-protected:v1:!!!"));
  // Text without the marker is not passed through as if it were already a plain key.
  EXPECT_FALSE(mine.unprotect("sk-plain"));
}

// Three bytes stand where a 32-byte key belongs. protect must fail rather than go on with them,
// and its message must not reveal the value it was given.
TEST(KeyProtector, ADamagedKeyFileRefusesToProtect) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "short.key", "abc");
  KeyProtector keys(dir.path() / "short.key");
  auto stored = keys.protect("sk-abc");
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("is damaged"), std::string::npos);
  EXPECT_EQ(stored.error().find("sk-abc"), std::string::npos);
}

}  // namespace
}  // namespace velmar::settings
