#pragma once
// Worker threads for the row-wise loops. Each network owns one pool, so the thread count of one engine
// never changes another's. Idle workers sleep (no spinning), so they never compete with other work.

#include <cstdint>
#include <functional>
#include <memory>

namespace sonolith::whisper {

class ThreadPool {
 public:
  // threads counts the caller as one: a pool of 1 has no workers and runs every loop on the caller.
  explicit ThreadPool(int threads = 1);
  ThreadPool(ThreadPool&&) noexcept;
  ThreadPool& operator=(ThreadPool&&) noexcept;
  ~ThreadPool();

  // Threads used by loops from now on; waits for a running loop to end first.
  void set_threads(int threads);

  // Threads a loop started now would use (1 on a thread that is already inside a loop).
  int threads() const;

  // Calls fn(begin, end) on disjoint parts of [0, n), a few parts per thread taken as threads come free;
  // stays on the calling thread when n < min_parallel or when called from inside a loop. One loop at a
  // time: a second caller waits.
  void parallel_for(int64_t n, int64_t min_parallel, const std::function<void(int64_t, int64_t)>& fn);

 private:
  struct Workers;
  std::unique_ptr<Workers> workers_;
};

}  // namespace sonolith::whisper
