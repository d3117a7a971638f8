// Threads that may block in another system: an owner waits for them with a bound and never loses one; one
// let go in a call that may never return never goes on from it.
#include "base/stray_threads.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>

#include "test_support/thread_state.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// A body that blocks until the test lets it go, as a device that does not answer.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::function<void()> body(std::atomic<int>* ended) {
    return [opened = opened, ended] {
      opened.wait();
      ++*ended;
    };
  }
};

TEST(WatchedThread, JoinForWaitsOnlyUpToItsBound) {
  std::atomic<int> ended{0};
  Gate gate;
  WatchedThread thread(gate.body(&ended));
  EXPECT_FALSE(thread.join_for(20ms));
  EXPECT_TRUE(thread.joinable());
  EXPECT_FALSE(thread.finished());
  gate.open.set_value();
  EXPECT_TRUE(thread.join_for(30s));
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(ended.load(), 1);
}

TEST(StrayThreads, AdoptJoinsThoseEndedAndSettleWaitsForTheRest) {
  std::atomic<int> ended{0};
  StrayThreads strays(30s);
  WatchedThread quick([&] { ++ended; });
  while (!quick.finished()) std::this_thread::yield();
  strays.adopt(std::move(quick));
  Gate gate;
  strays.adopt(WatchedThread(gate.body(&ended)));  // joins the ended one
  EXPECT_EQ(strays.size(), 1u);

  auto released = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(20ms);
    gate.open.set_value();
  });
  EXPECT_EQ(strays.settle(30s), 0u) << "ended within the bound: joined, not let go";
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(strays.size(), 0u);
}

// A thread running its own code is bounded by it: past the limit it is still waited for, not let go.
TEST(StrayThreads, SettleWaitsForAThreadRunningItsOwnCodePastItsBound) {
  std::atomic<int> ended{0};
  Gate gate;
  StrayThreads strays(0ms);
  strays.adopt(WatchedThread(gate.body(&ended)));  // waits in its own code, outside no marked call
  std::atomic<pid_t> settling{0};
  auto settled = std::async(std::launch::async, [&] {
    settling = gettid();
    return strays.settle(0ms);
  });
  while (strays.size() != 0) std::this_thread::yield();  // settle has taken it, its bound already past
  // Settle has decided: it returned, or it sleeps waiting for the thread.
  while (settled.wait_for(0ms) != std::future_status::ready && !test_support::asleep_on_futex(settling))
    std::this_thread::yield();
  gate.open.set_value();
  EXPECT_EQ(settled.get(), 0u) << "waited for until it ended";
  EXPECT_EQ(ended.load(), 1);
}

// What a thread let go inside a marked call would show if it went on: it parks instead, for the rest of
// the process (the log and what it holds may be gone by the time the call returns).
struct LetGoThread {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> came_back{false};
  std::atomic<bool> went_on{false};
  std::atomic<bool> held_released{false};
};

TEST(StrayThreads, AThreadLetGoInsideAMarkedCallNeverGoesOnFromIt) {
  // Kept by the thread: it stays parked after the test.
  auto seen = std::make_shared<LetGoThread>();
  auto gate = std::make_shared<Gate>();
  {
    StrayThreads strays(0ms);
    strays.adopt(WatchedThread([seen, opened = gate->opened](OutsideCalls& calls) {
      seen->tid = gettid();
      // What it holds, as a sound host: released when its body returns.
      std::shared_ptr<void> held(nullptr, [seen](void*) { seen->held_released = true; });
      const bool answered = calls.run([&] {
        opened.wait();  // a device that answers only when the test lets it
        seen->came_back = true;
        return true;
      });
      seen->went_on = answered;  // its continuation: a log line, a call into the application
    }));
    EXPECT_EQ(strays.settle(0ms), 1u) << "let go once inside the marked call";
  }  // nothing left to wait for: the destructor returns at once
  gate->open.set_value();
  const pid_t tid = seen->tid;
  const auto until = std::chrono::steady_clock::now() + 60s;  // reached only if the thread never comes back
  while (!seen->went_on && test_support::thread_exists(tid) &&
         !(seen->came_back && test_support::asleep_on_futex(tid)) && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_TRUE(seen->came_back);
  EXPECT_FALSE(seen->went_on) << "it went on past the call it was let go in";
  EXPECT_FALSE(seen->held_released) << "it dropped what it holds";
  EXPECT_TRUE(test_support::thread_exists(tid)) << "parked, not ended";
}

// Moving onto a thread that was not joined would have to wait for it without a bound; even one that has
// ended needs its join first.
TEST(WatchedThreadDeathTest, MovingOntoAThreadNotJoinedAbortsInsteadOfWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WatchedThread target([] {});
        target = WatchedThread([] {});
      },
      "not joined");
}

}  // namespace
}  // namespace base
