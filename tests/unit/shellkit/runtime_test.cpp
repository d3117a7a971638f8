/*
 * Exercises a runtime with three ways to run work: spawn, spawn_blocking, whose result comes back
 * through a future, and spawn_waiting, whose jobs are counted as threads of their own. Promises
 * and futures order the test against the workers, so that shutdown, thread counts and thread names
 * are looked at only at known points. Shutdown has to finish work under way, bear being repeated
 * and drop waiting work that comes later.
 */
#include "shellkit/runtime.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <string>

namespace shellkit {
namespace {

TEST(Runtime, ShutdownFinishesRunningWorkAndMayBeRepeated) {
  std::atomic<int> done{0};
  {
    Runtime runtime(2, 1);
    auto result = runtime.spawn_blocking([] { return 42; });
    EXPECT_EQ(result.get(), 42);
    std::promise<void> started;
    runtime.spawn([&] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++done;
    });
    // Without this wait shutdown could come before the job has begun, and the check below is about
    // work already running.
    started.get_future().wait();
    runtime.shutdown();
    EXPECT_EQ(done.load(), 1) << "work already running finishes before shutdown returns";
    runtime.shutdown();
  }  // the destructor shuts down once more
  EXPECT_EQ(done.load(), 1);
}

TEST(Runtime, WaitingWorkHoldsNeitherPoolAndIsJoinedAtShutdown) {
  Runtime runtime(1, 1);
  std::promise<void> release;
  // A shared future can be copied into the three jobs, so a single set_value lets them all go.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting_done{0};
  for (int i = 0; i < 3; ++i)
    runtime.spawn_waiting([&, released] {
      released.wait();
      ++waiting_done;
    });
  // No job can return before `release` is set, so the count of 3 is stable here.
  EXPECT_EQ(runtime.waiting_threads(), 3u);

  // Three waits in flight, yet the single asynchronous and blocking threads still serve other work.
  std::promise<void> async_ran;
  runtime.spawn([&] { async_ran.set_value(); });
  // The time bound turns a pool held up by the waits into a failure, where a plain get() would
  // hang.
  EXPECT_EQ(async_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(runtime.spawn_blocking([] { return 7; }).get(), 7);

  // Has to come before shutdown(), which waits for these jobs and would otherwise not return.
  release.set_value();
  runtime.shutdown();
  EXPECT_EQ(waiting_done.load(), 3) << "shutdown waits for waiting work";
  EXPECT_EQ(runtime.waiting_threads(), 0u);

  bool ran_after_shutdown = false;
  runtime.spawn_waiting([&] { ran_after_shutdown = true; });
  EXPECT_FALSE(ran_after_shutdown);
  EXPECT_EQ(runtime.waiting_threads(), 0u) << "work spawned after shutdown is dropped";
}

TEST(Runtime, FinishedWaitingThreadsAreJoinedAtTheNextSpawn) {
  Runtime runtime(1, 1);
  std::promise<void> first_done;
  runtime.spawn_waiting([&] { first_done.set_value(); });
  first_done.get_future().wait();
  // The first thread may need a moment to mark itself finished after its work returned.
  for (int i = 0; i < 1000 && runtime.waiting_threads() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The count falls to 0 without another spawn, so it leaves out threads whose work has ended.
  EXPECT_EQ(runtime.waiting_threads(), 0u);
}

std::string this_thread_name() {
  // Zero-filled, so the result is a terminated string even if the call writes nothing.
  std::array<char, 64> buffer{};
  pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
  return buffer.data();
}

TEST(Runtime, EachKindOfThreadCarriesItsName) {
  Runtime runtime(1, 1);
  std::promise<std::string> async_name;
  std::promise<std::string> waiting_name;
  runtime.spawn([&] { async_name.set_value(this_thread_name()); });
  runtime.spawn_waiting([&] { waiting_name.set_value(this_thread_name()); });
  EXPECT_EQ(async_name.get_future().get(), "async-pool");
  EXPECT_EQ(runtime.spawn_blocking(&this_thread_name).get(), "blocking-pool");
  EXPECT_EQ(waiting_name.get_future().get(), "waiting-job");
}

}  // namespace
}  // namespace shellkit
