// The worker pools of the Whisper networks: one per network, never shared.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "speech/whisper/thread_pool.h"

namespace sonolith::whisper {
namespace {

// Two pools with different thread counts, used at the same time: each loop runs on its own pool's
// threads only, and resizing one pool leaves the other as it was.
TEST(ThreadPool, PoolsUsedSideBySideKeepTheirOwnThreads) {
  ThreadPool one(1), three(3);
  std::mutex m;
  std::set<std::thread::id> ran_one, ran_three;
  auto use = [&m](ThreadPool& pool, std::set<std::thread::id>& ran) {
    for (int round = 0; round < 200; ++round) {
      std::atomic<int64_t> sum = 0;
      pool.parallel_for(64, 1, [&](int64_t begin, int64_t end) {
        {
          std::lock_guard lock(m);
          ran.insert(std::this_thread::get_id());
        }
        for (int64_t i = begin; i < end; ++i) sum += i;
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // long enough for workers to join in
      });
      EXPECT_EQ(sum.load(), 64 * 63 / 2);
    }
  };
  std::thread::id caller_one;
  // Thread a lives until b is done: a thread id is reused once its thread has been joined, and on a
  // busy machine b may only start its workers after a has finished.
  std::atomic<bool> b_done = false;
  std::thread a([&] {
    caller_one = std::this_thread::get_id();
    use(one, ran_one);
    while (!b_done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::thread b([&] {
    three.set_threads(4);  // changing one pool while the other works
    three.set_threads(3);
    use(three, ran_three);
    b_done = true;
  });
  a.join();
  b.join();

  EXPECT_EQ(ran_one, std::set<std::thread::id>{caller_one});
  EXPECT_LE(ran_three.size(), 3u);
  EXPECT_EQ(ran_three.count(caller_one), 0u);
  three.set_threads(5);
  EXPECT_EQ(one.threads(), 1);
  EXPECT_EQ(three.threads(), 5);
}

// Loops started back to back with different sizes, while workers from the previous loop may still be
// looking for parts: every index of every loop is visited exactly once.
TEST(ThreadPool, BackToBackLoopsVisitEachIndexOnce) {
  ThreadPool pool(4);
  std::vector<std::atomic<int>> seen(97);
  for (int round = 0; round < 3000; ++round) {
    const int64_t n = 1 + round % 97;
    for (auto& s : seen) s.store(0);
    pool.parallel_for(n, 1, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) seen[static_cast<size_t>(i)].fetch_add(1);
    });
    for (int64_t i = 0; i < n; ++i)
      ASSERT_EQ(seen[static_cast<size_t>(i)].load(), 1) << "round " << round << " index " << i;
  }
}

}  // namespace
}  // namespace sonolith::whisper
