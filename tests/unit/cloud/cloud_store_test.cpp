// The sign-in store across restarts: the token only ever in the secret store, an older plain token moved
// there, and every failure of the two stores reported.
#include "cloud_fixture.h"
#include "test_support/log_capture.h"

#include <gtest/gtest.h>

namespace velmar::cloud::test {
namespace {

using nlohmann::json;

// Both the parse and the lookup of "cloud" throw when the file is missing or malformed, so a test
// that uses this on a store that was not written fails with an exception instead of comparing an
// empty value.
json stored_record(const test_support::TempDir& dir) { return json::parse(read_text(store_file(dir))).at("cloud"); }

TEST(CloudStore, NoStoreFileStartsSignedOutAndCreatesNothing) {
  test_support::TempDir dir;
  auto vault = std::make_shared<FakeVault>();
  // The token alone must not count as a sign-in. With no record in the file the status has to
  // equal a default CloudStatus, whatever the secret store still holds.
  vault->token = "left-by-someone";
  auto manager = make_manager(dir, vault);
  EXPECT_EQ(manager->status(), CloudStatus{});
  EXPECT_FALSE(std::filesystem::exists(store_file(dir)));
}

// The first manager lives in an inner scope, so the second one can learn of the sign-in only from
// what was left in the file and the vault.
TEST(CloudStore, SignInSurvivesARestartWithTheTokenInTheSecretStoreOnly) {
  test_support::TempDir dir;
  auto vault = std::make_shared<FakeVault>();
  {
    auto manager = make_manager(dir, vault);
    ASSERT_TRUE(manager->complete_sign_in({"tok-123", "a@b.test", "Ann", "http://127.0.0.1:1"}));
  }
  EXPECT_EQ(vault->token, "tok-123");
  // The token key stays in the record with a null value. The comparison covers the whole object,
  // so a dropped key or an extra one would fail it too.
  EXPECT_EQ(stored_record(dir),
            json({{"token", nullptr}, {"email", "a@b.test"}, {"name", "Ann"}, {"origin", "http://127.0.0.1:1"}}));
  EXPECT_FALSE(folder_holds(dir.path(), "tok-123"));

  // Capture begins after the sign-in and before the second manager is made, because the session is
  // restored while the manager is being created. The text checked below therefore belongs to the
  // restart.
  test_support::LogCapture log("velmar_lib::cloud");
  auto restarted = make_manager(dir, vault);
  EXPECT_EQ(restarted->status(), (CloudStatus{true, "a@b.test", "Ann", std::nullopt, std::nullopt}));
  ASSERT_TRUE(restarted->token());
  EXPECT_EQ(restarted->token()->token, "tok-123");
  EXPECT_EQ(restarted->token()->origin, "http://127.0.0.1:1");
  EXPECT_NE(log.text().find("Velmar Cloud session restored"), std::string::npos);
  EXPECT_EQ(log.text().find("tok-123"), std::string::npos);
}

// Making the manager is enough to move the token. No sign-in or other call comes between writing
// the old record and finding the token in the vault, with null in its place in the file.
TEST(CloudStore, OlderPlainTokenIsMovedIntoTheSecretStoreAtLoad) {
  test_support::TempDir dir;
  write_text(store_file(dir), R"({"cloud":{"token":"plain-tok","email":null,"name":"Ann"}})");
  auto vault = std::make_shared<FakeVault>();
  auto manager = make_manager(dir, vault);
  EXPECT_EQ(manager->status(), (CloudStatus{true, std::nullopt, "Ann", std::nullopt, std::nullopt}));
  EXPECT_EQ(vault->token, "plain-tok");
  EXPECT_FALSE(folder_holds(dir.path(), "plain-tok"));
  EXPECT_EQ(stored_record(dir).at("token"), nullptr);
  // Only the built-in service can have issued it.
  EXPECT_EQ(manager->token()->origin, kBuiltInCloudOrigin);
}

TEST(CloudStore, OlderPlainTokenStaysWhereItIsWhileNoSecretStoreTakesIt) {
  test_support::TempDir dir;
  // An array record is accepted as well as an object one, here holding token, email and name by
  // position. Comparing the file with this exact text later also shows that it was not rewritten
  // in the object form.
  const std::string original = R"({"cloud":["plain-tok","a@b.test",null]})";
  write_text(store_file(dir), original);
  auto vault = std::make_shared<FakeVault>();
  vault->unreachable = true;
  test_support::LogCapture log("velmar_lib::cloud");
  auto manager = make_manager(dir, vault);
  EXPECT_TRUE(manager->status().connected);
  EXPECT_EQ(read_text(store_file(dir)), original);
  EXPECT_NE(log.text().find("still holds a plain token"), std::string::npos);
  // The warning says "plain token" with a space, so it does not itself contain "plain-tok" and
  // both log checks can hold together.
  EXPECT_EQ(log.text().find("plain-tok"), std::string::npos);
}

// The texts fail at different depths: a token of the wrong type, a record that is a bare string,
// an array of numbers, text that is no JSON, and JSON without a "cloud" key.
TEST(CloudStore, UnreadableRecordsStartSignedOut) {
  for (const char* text :
       {R"({"cloud":{"token":5}})", R"({"cloud":"tok"})", R"({"cloud":[1,2,3]})", "not json", R"({"other":1})"}) {
    test_support::TempDir dir;
    write_text(store_file(dir), text);
    auto vault = std::make_shared<FakeVault>();
    // A token is waiting in the vault, so a load that treated a bad record as one with no token
    // would come up connected and fail here.
    vault->token = "tok";
    EXPECT_FALSE(make_manager(dir, vault)->status().connected) << text;
  }
}

TEST(CloudStore, TokenComesFromTheSecretStoreWhenTheRecordHasNone) {
  test_support::TempDir dir;
  write_text(store_file(dir), R"({"cloud":{"token":null,"email":"a@b.test","name":null}})");
  auto vault = std::make_shared<FakeVault>();
  vault->token = "";  // an empty token still counts
  EXPECT_EQ(make_manager(dir, vault)->status(),
            (CloudStatus{true, "a@b.test", std::nullopt, std::nullopt, std::nullopt}));
  // The file is unchanged, but a fresh manager now cannot get the token. It reports signed out and
  // still shows the email, which comes from the record and not from the vault.
  vault->unreachable = true;
  EXPECT_EQ(make_manager(dir, vault)->status(),
            (CloudStatus{false, "a@b.test", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(CloudStore, WithoutASecretStoreSavingFailsAndTheFileNeverGetsTheToken) {
  test_support::TempDir dir;
  auto vault = std::make_shared<FakeVault>();
  vault->unreachable = true;
  auto manager = make_manager(dir, vault);
  auto saved = manager->complete_sign_in({"tok-xyz", "a@b.test", std::nullopt, "http://127.0.0.1:1"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "secret store: no secret service on this desktop");
  // The secret store is tried before the file is written, so its refusal leaves no record behind
  // that would describe a sign-in without a token.
  EXPECT_FALSE(std::filesystem::exists(store_file(dir)));
  // Signed in for this run only.
  EXPECT_TRUE(manager->status().connected);
}

TEST(CloudStore, WithoutAStoreFolderSavingSaysWhy) {
  CloudManagerOptions options;
  options.store.unavailable = "no home folder";
  // The vault works here, which leaves the missing folder as the one reason for the save to fail.
  options.store.vault = std::make_shared<FakeVault>();
  auto manager = CloudManager::create(std::move(options));
  auto saved = manager->complete_sign_in({"tok", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "cloud store: no home folder");
}

TEST(CloudStore, UnwritableStoreFileFailsWithTheSaveText) {
  test_support::TempDir dir;
  std::filesystem::create_directory(store_file(dir));  // a folder where the file should be
  auto manager = make_manager(dir, std::make_shared<FakeVault>());
  auto saved = manager->complete_sign_in({"tok", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(saved);
  // Only the prefix is fixed; what follows it describes the failed write and is not pinned down.
  EXPECT_TRUE(saved.error().starts_with("cloud store save: ")) << saved.error();
}

TEST(CloudStore, LogoutRemovesTheStoredTokenOrSaysItCouldNot) {
  test_support::TempDir dir;
  auto vault = std::make_shared<FakeVault>();
  auto manager = make_manager(dir, vault);
  ASSERT_TRUE(manager->complete_sign_in({"tok", "a@b.test", "Ann", "http://127.0.0.1:1"}));

  // A refused removal must be reported, since the token is still in the vault afterwards and the
  // user would otherwise believe it gone.
  vault->refuse_removal = true;
  auto refused = manager->logout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "secret store: the entry is locked");
  EXPECT_FALSE(manager->status().connected);  // memory is cleared all the same
  EXPECT_EQ(vault->token, "tok");

  vault->refuse_removal = false;
  // The manager is already signed out in memory, yet a second logout must still go to the vault.
  // That makes a failed logout repeatable.
  auto done = manager->logout();
  ASSERT_TRUE(done);
  EXPECT_EQ(done.value(), CloudStatus{});
  EXPECT_FALSE(vault->token);
  // After a logout the origin key is absent, while token, email and name stay as nulls.
  EXPECT_EQ(stored_record(dir), json({{"token", nullptr}, {"email", nullptr}, {"name", nullptr}}));
  EXPECT_FALSE(make_manager(dir, vault)->status().connected);
}

}  // namespace
}  // namespace velmar::cloud::test
