// The token in the desktop's real secret store. Run by secret_session.sh: the SecretService cases on a
// private session bus with an unlocked gnome-keyring, the NoSecretStore cases with no session bus at all.
#include "app/backend.h"
#include "cloud_fixture.h"
#include "shellkit/runtime.h"

#include <gtest/gtest.h>

namespace velmar::cloud::test {
namespace {

TEST(SecretService, TokenRoundTripsThroughTheDesktopStore) {
  auto vault = make_secret_service_vault();
  // Clears whatever an earlier run left in the store, so that the lookup below starts from a known
  // state.
  ASSERT_TRUE(vault->remove());
  auto none = vault->lookup();
  ASSERT_TRUE(none) << none.error();
  // A missing entry is a successful lookup holding no token, which is distinct from the error of a
  // store that cannot be reached.
  EXPECT_FALSE(none.value());
  ASSERT_TRUE(vault->store("tok-1"));
  // The second store must replace the first token rather than add another entry beside it.
  ASSERT_TRUE(vault->store("tok-2"));
  EXPECT_EQ(vault->lookup().value(), "tok-2");
  ASSERT_TRUE(vault->remove());
  EXPECT_FALSE(vault->lookup().value());
  EXPECT_TRUE(vault->remove());  // nothing left to remove is no failure
}

TEST(SecretService, SignInSurvivesARestartAndSignOutRemovesIt) {
  test_support::TempDir dir;
  auto vault = make_secret_service_vault();
  // This manager is a temporary and its handle is gone at the end of the statement, so the next
  // one has to load from the file and the keyring.
  ASSERT_TRUE(make_manager(dir, vault)->complete_sign_in({"tok-keyring", "a@b.test", "Ann", "http://127.0.0.1:1"}));
  EXPECT_FALSE(folder_holds(dir.path(), "tok-keyring"));
  auto restarted = make_manager(dir, vault);
  ASSERT_TRUE(restarted->token());
  EXPECT_EQ(restarted->token()->token, "tok-keyring");
  auto out = restarted->logout();
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(vault->lookup().value());
  EXPECT_FALSE(make_manager(dir, vault)->status().connected);
}

TEST(SecretService, PlainTokenOfAnOlderStoreMovesIntoTheKeyring) {
  test_support::TempDir dir;
  write_text(store_file(dir), R"({"cloud":{"token":"tok-plain","email":"a@b.test","name":null}})");
  auto vault = make_secret_service_vault();
  EXPECT_TRUE(make_manager(dir, vault)->status().connected);
  EXPECT_EQ(vault->lookup().value(), "tok-plain");
  EXPECT_FALSE(folder_holds(dir.path(), "tok-plain"));
  // By now the file no longer holds the token, so this second load shows that the moved token is
  // found again in the keyring.
  EXPECT_TRUE(make_manager(dir, vault)->status().connected);
  // The keyring outlives the temporary folder, so the entry is taken out here for the tests that
  // follow.
  ASSERT_TRUE(vault->remove());
}

TEST(SecretService, PortableCopiesKeepTheSignInInTheUsersOwnFolder) {
  test_support::TempDir portable, user;
  // The portable folder and the user's data folder are kept apart, and the executable sits in the
  // portable one. The checks can then tell where the sign-in went.
  PathEnvironment paths;
  paths.portable_root = portable.path();
  paths.xdg_data_home = user.path().string();
  paths.executable_dir = portable.path();
  auto backend = make_headless_backend(paths);
  ASSERT_TRUE(backend) << backend.error();
  auto manager = backend.value().state->try_get<CloudManager>();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->complete_sign_in({"tok-roaming", "a@b.test", std::nullopt, std::nullopt}));
  EXPECT_TRUE(std::filesystem::exists(user.path() / kAppIdentifier / kCloudStoreFileName));
  // The email is searched for because it is written to the store file as plain text, so finding it
  // here would reveal a record saved in the portable folder. The token is checked separately in
  // the user's folder.
  EXPECT_FALSE(folder_holds(portable.path(), "a@b.test"));
  EXPECT_FALSE(folder_holds(user.path(), "tok-roaming"));
  // Also removes the token from the shared keyring, which deleting the two folders would not do.
  ASSERT_TRUE(manager->logout());
  backend.value().state->try_get<shellkit::Runtime>()->shutdown();
}

// Both the sign-in and the logout must pass on the store's error, and the logout still clears the
// state in memory.
TEST(NoSecretStore, SavingFailsWithTheStoresMessageAndNothingIsWritten) {
  test_support::TempDir dir;
  auto manager = make_manager(dir, make_secret_service_vault());
  auto saved = manager->complete_sign_in({"tok-nowhere", "a@b.test", std::nullopt, "http://127.0.0.1:1"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("secret store: ")) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(store_file(dir)));
  // The token cannot be shown to be gone from a store that cannot be reached.
  auto out = manager->logout();
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("secret store: ")) << out.error();
  EXPECT_FALSE(manager->status().connected);
}

TEST(NoSecretStore, PlainTokenOfAnOlderStoreStaysUntilItCanBeMoved) {
  test_support::TempDir dir;
  const std::string original = R"({"cloud":{"token":"tok-plain","email":null,"name":null}})";
  write_text(store_file(dir), original);
  EXPECT_TRUE(make_manager(dir, make_secret_service_vault())->status().connected);
  // Connected and unchanged together mean that the token was used from the file and left there, so
  // a later start can still move it.
  EXPECT_EQ(read_text(store_file(dir)), original);
}

}  // namespace
}  // namespace velmar::cloud::test
