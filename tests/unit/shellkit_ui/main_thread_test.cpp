#include "shellkit/main_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace shellkit {
namespace {

using namespace std::chrono_literals;

// A call that never answered would hang the test; this bounds the wait so that it fails instead.
constexpr auto kNoAnswer = 30s;

// The test's thread plays the GTK thread: it is marked as the main thread and runs a plain loop.
class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    loop_ = g_main_loop_new(nullptr, FALSE);
  }
  void TearDown() override { g_main_loop_unref(loop_); }

  GMainLoop* loop_ = nullptr;
};

TEST_F(MainThreadTest, CallFromAnotherThreadRunsOnTheLoopAndAnswers) {
  std::future<base::Result<bool>> answer;
  post_to_main([&] {
    answer = std::async(std::launch::async, [&] {
      auto result = call_on_main([] { return base::Result<bool>(on_main_thread()); });
      post_to_main([&] { g_main_loop_quit(loop_); });
      return result;
    });
  });
  run_main_loop(loop_);
  ASSERT_EQ(answer.wait_for(kNoAnswer), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value()) << "the function ran on the main thread";
}

TEST_F(MainThreadTest, AfterTheLoopEndedCallsFailAndPostsAreRefused) {
  post_to_main([&] { g_main_loop_quit(loop_); });
  run_main_loop(loop_);

  bool ran = false;
  auto answer = std::async(std::launch::async, [&] {
    return call_on_main([&] {
      ran = true;
      return base::ok_status();
    });
  });
  ASSERT_EQ(answer.wait_for(kNoAnswer), std::future_status::ready) << "the call waited for a loop that has ended";
  auto result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kMainLoopEnded);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return post_to_main([&] { ran = true; }); }).get());
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadTest, CallQueuedWhenTheLoopEndsFailsInsteadOfWaiting) {
  bool ran = false;
  std::future<base::Status> answer;
  post_to_main([&] {
    answer = std::async(std::launch::async, [&] {
      return call_on_main([&] {
        ran = true;
        return base::ok_status();
      });
    });
    // Once the call is queued the loop quits; it does not get to the call any more.
    while (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(1ms);
    g_main_loop_quit(loop_);
  });
  run_main_loop(loop_);
  ASSERT_EQ(answer.wait_for(kNoAnswer), std::future_status::ready) << "the queued call was never answered";
  auto result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kMainLoopEnded);
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadTest, MarkingTheMainThreadAgainAcceptsWorkForTheNextLoop) {
  post_to_main([&] { g_main_loop_quit(loop_); });
  run_main_loop(loop_);
  mark_main_thread();
  bool ran = false;
  ASSERT_TRUE(post_to_main([&] {
    ran = true;
    g_main_loop_quit(loop_);
  }));
  run_main_loop(loop_);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace shellkit
