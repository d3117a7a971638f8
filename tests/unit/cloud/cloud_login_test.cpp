// The device-code sign-in against a loopback service: the requests it sends, every answer of the service
// and every failure of the exchange.
#include "cloud_fixture.h"
#include "fake_cloud_service.h"
#include "commands/cloud_login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace velmar::cloud::test {
namespace {

using commands::poll_cloud_login;
using commands::start_cloud_login;
using nlohmann::json;

// Its device code and user code are the values that later tests expect to find pending after
// started().
const std::string kStartReply =
    R"({"deviceCode":"dev-secret-1","userCode":"ABCD-1234","verificationUrl":"https://cloud.test/device"})";

// The manager comes last because its initializer uses the folder, the vault and the service
// declared above it.
struct SignIn : ::testing::Test {
  test_support::TempDir dir;
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  FakeCloudService service;
  std::shared_ptr<CloudManager> manager = make_manager(dir, vault, [this] { return service.origin(); });

  // Leaves a sign-in pending, which a poll needs. A failed ASSERT in here ends only this helper,
  // not the test that called it.
  void started() {
    service.on(commands::kCloudStartPath, Reply{200, kStartReply});
    ASSERT_TRUE(start_cloud_login(*manager));
  }
  // Replaces the poll reply and then polls on the calling thread, so each call sees exactly the
  // reply it was given.
  base::Result<CloudStatus> poll_with(const std::string& reply) {
    service.on(commands::kCloudPollPath, Reply{200, reply});
    return poll_cloud_login(*manager);
  }
};

TEST_F(SignIn, StartSendsABarePostAndAnswersTheCodeToConfirm) {
  // The extra expiresIn key has a nested value of no use to the sign-in; the start must succeed in
  // spite of it.
  service.on(commands::kCloudStartPath,
             Reply{200, R"({"deviceCode":"d","userCode":"U-1","verificationUrl":"https://v",)"
                        R"("expiresIn":[1,{"x":null}]})"});
  auto status = start_cloud_login(*manager);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status.value(), (CloudStatus{false, std::nullopt, std::nullopt, "https://v", "U-1"}));
  auto sent = service.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "");
  // With an empty body there is no content type to declare, and before the sign-in there is no
  // token to send.
  EXPECT_FALSE(sent.header("content-type"));
  EXPECT_FALSE(sent.header("user-agent"));
  EXPECT_FALSE(sent.header("authorization"));
  // The device code is missing from the answer above and is held only by the manager, which needs
  // it for the polls.
  EXPECT_EQ(manager->pending_device_code(), "d");
  EXPECT_EQ(manager->pending_user_code(), "U-1");
  // The status command does not show the pending code.
  EXPECT_EQ(manager->status(), CloudStatus{});
}

// Covers a missing key, a page that is not JSON, a number where a string belongs, and an array.
// The 500 gives the same decoding error as the malformed 200 replies. The codes checked at the end
// come from started(), so a bad reply must not replace even one of them: "d2" is never taken over.
TEST_F(SignIn, StartRepliesThatAreNotTheThreeCodesLeaveTheSignInAsItWas) {
  started();
  for (const Reply& reply :
       {Reply{200, R"({"deviceCode":"d2","userCode":"U-2"})"}, Reply{500, "<html>Internal error</html>", "text/html"},
        Reply{200, R"({"deviceCode":"d2","userCode":7,"verificationUrl":"https://v"})"}, Reply{200, "[]"}}) {
    service.on(commands::kCloudStartPath, reply);
    auto status = start_cloud_login(*manager);
    ASSERT_FALSE(status) << reply.body;
    EXPECT_EQ(status.error(), "error decoding response body");
  }
  EXPECT_EQ(manager->pending_device_code(), "dev-secret-1");
  EXPECT_EQ(manager->pending_user_code(), "ABCD-1234");
}

TEST_F(SignIn, PollBeforeAnyStartSendsNothing) {
  auto status = poll_cloud_login(*manager);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Сначала начните вход");
  // Shows that the error came from the missing device code, before a request was made.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SignIn, PollSendsTheDeviceCodeAsCompactJson) {
  started();
  ASSERT_TRUE(poll_with(R"({"status":"pending"})"));
  // The start was the first request, so the last one is the poll.
  auto sent = service.requests().back();
  EXPECT_EQ(sent.body, R"({"deviceCode":"dev-secret-1"})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST_F(SignIn, PendingAnswersTheLastUserCode) {
  started();
  auto status = poll_with(R"({"status":"pending"})");
  ASSERT_TRUE(status);
  // The reply carries only a status, so the user code here comes from what the manager remembered
  // at the start.
  EXPECT_EQ(status.value(), (CloudStatus{false, std::nullopt, std::nullopt, std::nullopt, "ABCD-1234"}));
}

// Only the status and a string token are needed for approval. An email of 5 counts as absent while
// the name beside it is kept, a user that is not an object gives neither, and an empty token is
// still accepted.
TEST_F(SignIn, ApprovedRepliesSignIn) {
  struct Row {
    const char* reply;
    CloudStatus status;
  } rows[] = {
      {R"({"status":"approved","token":"t1","user":{"email":"a@b.test","name":"Ann"}})",
       {true, "a@b.test", "Ann", std::nullopt, std::nullopt}},
      {R"({"status":"approved","token":"t2"})", {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"status":"approved","token":"t3","user":{"email":5,"name":"Bo"}})",
       {true, std::nullopt, "Bo", std::nullopt, std::nullopt}},
      {R"({"status":"approved","token":"","user":"nobody"})",
       {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& row : rows) {
    // An approval clears the pending codes, so each row has to begin a new sign-in before it can
    // poll.
    started();
    auto status = poll_with(row.reply);
    ASSERT_TRUE(status) << row.reply << ": " << status.error();
    EXPECT_EQ(status.value(), row.status) << row.reply;
    EXPECT_EQ(manager->status(), row.status) << row.reply;
    EXPECT_FALSE(manager->pending_device_code());
    EXPECT_FALSE(manager->pending_user_code());
    // The origin is saved along with the token, so the manager knows which service issued it.
    EXPECT_EQ(manager->token()->origin, service.origin());
  }
  EXPECT_EQ(vault->token, "");  // the last approval replaced every earlier account
}

// The rows fall into three groups. An approval without a string token reports the missing token.
// Valid JSON whose status is neither of the known words counts as expired; the comparison is
// case-sensitive, so "APPROVED" lands here, as do a number and a bare string. Text that does not
// parse, the empty body included, is a decoding error.
TEST_F(SignIn, RefusedPollRepliesKeepTheSignInPending) {
  struct Row {
    const char* reply;
    const char* error;
  } rows[] = {
      {R"({"status":"approved"})", "Нет токена"},
      {R"({"status":"approved","token":42})", "Нет токена"},
      {R"({"status":"expired"})", "Код истёк. Начните вход заново."},
      {R"({"status":"APPROVED","token":"t"})", "Код истёк. Начните вход заново."},
      {R"({"status":1})", "Код истёк. Начните вход заново."},
      {"{}", "Код истёк. Начните вход заново."},
      {"[]", "Код истёк. Начните вход заново."},
      {"\"pending\"", "Код истёк. Начните вход заново."},
      {"<html>busy</html>", "error decoding response body"},
      {"", "error decoding response body"},
  };
  // Called once for all rows: each refusal must leave the device code in place, or the next row
  // would fail for want of a sign-in.
  started();
  for (const auto& row : rows) {
    auto status = poll_with(row.reply);
    ASSERT_FALSE(status) << row.reply;
    EXPECT_EQ(status.error(), row.error) << row.reply;
  }
  EXPECT_EQ(manager->pending_device_code(), "dev-secret-1");
  EXPECT_FALSE(manager->status().connected);
  // A further poll sends the same device code again.
  EXPECT_EQ(service.requests().back().body, R"({"deviceCode":"dev-secret-1"})");
}

TEST_F(SignIn, DeeplyNestedRepliesAreRefusedNotFollowed) {
  started();
  // The brackets balance, so the text is well-formed JSON and has a valid status and token. What
  // gets it refused is the depth of 100000 arrays.
  const std::string deep =
      R"({"status":"approved","token":"t","user":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto status = poll_with(deep);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "error decoding response body");
}

TEST_F(SignIn, StartWhileSignedInKeepsTheAccountUntilTheNextApproval) {
  started();
  ASSERT_TRUE(poll_with(R"({"status":"approved","token":"old","user":{"email":"old@b.test"}})"));
  service.on(commands::kCloudStartPath, Reply{200, kStartReply});
  auto restarted = start_cloud_login(*manager);
  ASSERT_TRUE(restarted);
  // The restarted sign-in reports itself as not connected, while the manager's own status still
  // shows the old account.
  EXPECT_FALSE(restarted.value().connected);
  EXPECT_EQ(manager->status().email, "old@b.test");
  ASSERT_TRUE(poll_with(R"({"status":"approved","token":"new","user":{"email":"new@b.test"}})"));
  EXPECT_EQ(manager->status().email, "new@b.test");
  EXPECT_EQ(vault->token, "new");
}

TEST_F(SignIn, LogoutDuringASignInLeavesTheCodesForALaterApproval) {
  started();
  // There is no account yet, and logging out still succeeds. It drops the account only, not the
  // pending codes, so the poll below can finish the sign-in.
  ASSERT_TRUE(manager->logout());
  EXPECT_EQ(manager->pending_user_code(), "ABCD-1234");
  auto status = poll_with(R"({"status":"approved","token":"t"})");
  ASSERT_TRUE(status);
  EXPECT_TRUE(manager->status().connected);
}

TEST_F(SignIn, ApprovalThatCannotBeStoredIsReportedAndKeptForThisRunOnly) {
  // Set before the poll, so the approval arrives but its token cannot be stored.
  vault->unreachable = true;
  started();
  auto status = poll_with(R"({"status":"approved","token":"tok-unsaved","user":{"email":"a@b.test"}})");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "secret store: no secret service on this desktop");
  // The poll answers with an error, yet the manager counts as signed in from memory, and the
  // device code stays pending. The token must not fall back to a file, which the folder search
  // checks.
  EXPECT_TRUE(manager->status().connected);
  EXPECT_EQ(manager->pending_device_code(), "dev-secret-1");
  EXPECT_FALSE(folder_holds(dir.path(), "tok-unsaved"));
}

// The exchange's own failures, with waits bounded by the client's time-out.
TEST(SignInExchange, FailuresOfTheExchangeNameTheAddress) {
  test_support::TempDir dir;
  FakeCloudService service;
  service.on(commands::kCloudStartPath, Reply{200, "", "application/json", Reply::Mode::silent});
  service.on(commands::kCloudPollPath, Reply{200, R"({"status":"pend)", "application/json", Reply::Mode::cut_off});

  std::string origin = service.origin();
  // The lambda captures origin by reference, so the assignments further down redirect this same
  // manager. The 300 ms limit keeps the silent and stalled cases short.
  auto manager = make_manager(
      dir, std::make_shared<FakeVault>(), [&] { return origin; }, std::chrono::milliseconds(300));
  auto silent = start_cloud_login(*manager);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "error sending request for url (" + service.origin() + "/api/desktop/device/start)");

  // The start above failed and left no device code, and without one the poll would stop before
  // sending anything.
  manager->begin_sign_in("d", "u");
  auto cut = poll_cloud_login(*manager);
  ASSERT_FALSE(cut);
  // A connection cut in the middle of the body has its own message without the address, unlike the
  // time-outs.
  EXPECT_EQ(cut.error(), "error reading a body from connection");

  // A reply that starts and then stops coming.
  service.on(commands::kCloudPollPath, Reply{200, R"({"status":)", "application/json", Reply::Mode::stalled});
  auto stalled = poll_cloud_login(*manager);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "error sending request for url (" + service.origin() + "/api/desktop/device/poll)");

  // A port nobody listens on: the service's own port once it is gone.
  {
    // The inner scope destroys this service at its closing brace, while origin keeps the address
    // it had.
    FakeCloudService gone;
    origin = gone.origin();
  }
  auto refused = start_cloud_login(*manager);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error sending request for url (" + origin + "/api/desktop/device/start)");

  origin = "";  // an origin of slashes only: the address is a bare path
  auto bare = start_cloud_login(*manager);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "builder error for url (/api/desktop/device/start)");
}

TEST(SignInExchange, RedirectsAreNotFollowed) {
  test_support::TempDir dir;
  FakeCloudService elsewhere;
  elsewhere.on(commands::kCloudStartPath, Reply{200, kStartReply});
  FakeCloudService service;
  // A 307 asks the client to repeat the same POST at the new place, where a valid start reply is
  // waiting. Following it would make the sign-in succeed; instead the body "moved" is decoded, and
  // that fails.
  Reply moved{307, "moved", "text/plain"};
  moved.location = elsewhere.origin() + commands::kCloudStartPath;
  service.on(commands::kCloudStartPath, moved);
  auto manager = make_manager(dir, std::make_shared<FakeVault>(), [&] { return service.origin(); });
  auto status = start_cloud_login(*manager);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "error decoding response body");
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The page's timer does not wait for an earlier poll: while one waits for a slow service, the next answers
// pending at once instead of holding another thread, and the first still signs in.
TEST_F(SignIn, APollWhileAnotherWaitsAnswersPendingWithoutARequest) {
  started();
  // Two signals control the overlap: arrived tells the test that the first poll has reached the
  // service, and release lets the service answer it. The handler may run only once, since a second
  // arrived.set_value() would throw.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> arrived;
  service.on(commands::kCloudPollPath, [&](const Request&) {
    arrived.set_value();
    released.wait();
    return Reply{200, R"({"status":"approved","token":"t","user":{"name":"Ann"}})"};
  });
  std::future<base::Result<CloudStatus>> first =
      std::async(std::launch::async, [&] { return poll_cloud_login(*manager); });
  // Without this wait the second poll could run first and become the one that is sent.
  arrived.get_future().wait();

  auto second = poll_cloud_login(*manager);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value(), (CloudStatus{false, std::nullopt, std::nullopt, std::nullopt, "ABCD-1234"}));
  // Has to come before first.get(): the handler is blocked until the release, so waiting for the
  // first poll earlier would never end.
  release.set_value();
  auto approved = first.get();
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(approved.value(), (CloudStatus{true, std::nullopt, "Ann", std::nullopt, std::nullopt}));
  EXPECT_EQ(service.requests().size(), 2u);  // the start and one poll

  // Once it is over, the next poll goes out again.
  started();
  // poll_with also replaces the blocking handler. The new start and this poll bring the count from
  // 2 to 4.
  ASSERT_TRUE(poll_with(R"({"status":"pending"})"));
  EXPECT_EQ(service.requests().size(), 4u);
}

// Polls from many threads at once: one signs in, none is lost or left holding the poll.
TEST_F(SignIn, ConcurrentPollsEndSignedIn) {
  started();
  // Every poll that reaches the service would be approved, so the service itself does not limit
  // the sign-ins.
  service.on(commands::kCloudPollPath, Reply{200, R"({"status":"approved","token":"t","user":{"name":"Ann"}})"});
  std::vector<std::thread> threads;
  std::atomic<int> signed_in{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (auto status = poll_cloud_login(*manager); status && status.value().connected) ++signed_in;
      (void)manager->status();
    });
  for (auto& thread : threads) thread.join();
  // The approval clears the device code, so of the six polls one connects. The others either
  // overlap with it and answer pending, or come later and find no sign-in to poll for.
  EXPECT_EQ(signed_in.load(), 1);
  EXPECT_EQ(manager->status(), (CloudStatus{true, std::nullopt, "Ann", std::nullopt, std::nullopt}));
  EXPECT_EQ(vault->token, "t");
  EXPECT_FALSE(manager->pending_device_code());
  // Succeeds only if no finished poll still holds the slot. This call takes the slot itself, so it
  // stands last.
  EXPECT_TRUE(manager->begin_poll());
}

}  // namespace
}  // namespace velmar::cloud::test
