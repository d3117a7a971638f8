// Threads that may block in another system: an owner waits for them with a bound and never loses one.
#include "base/stray_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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

TEST(StrayThreads, SettleLetsGoOfAThreadStillBlockedAtItsBound) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto gate = std::make_shared<Gate>();
  {
    StrayThreads strays(10ms);
    strays.adopt(WatchedThread([ended, opened = gate->opened] {
      opened.wait();
      ++*ended;
    }));
    EXPECT_EQ(strays.settle(10ms), 1u);
    EXPECT_EQ(strays.size(), 0u);
  }  // nothing left to wait for: the destructor returns at once
  gate->open.set_value();
  for (int i = 0; i < 3000 && ended->load() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ended->load(), 1) << "the let-go thread still ran to its end";
}

}  // namespace
}  // namespace base
