#pragma once
// Worker threads for the row-wise loops. Each network owns one pool, so the thread count of one engine
// never changes another's. Workers that run out of work wait a few milliseconds for the next loop (a
// decoding step starts dozens of short loops in a row, and the next step follows the caller's sampling)
// and then sleep, so an idle engine takes no CPU time.

#include <cstdint>
#include <memory>
#include <type_traits>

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
  // fn is called in place, never copied: starting a loop allocates nothing.
  template <class F>
  void parallel_for(int64_t n, int64_t min_parallel, F&& fn) {
    using Fn = std::remove_reference_t<F>;
    run_loop(n, min_parallel,
             RangeFn{const_cast<void*>(static_cast<const void*>(&fn)),
                     [](void* f, int64_t begin, int64_t end) { (*static_cast<Fn*>(f))(begin, end); }});
  }

  // A borrowed callable taking a range.
  struct RangeFn {
    void* object;
    void (*call)(void*, int64_t, int64_t);
    void operator()(int64_t begin, int64_t end) const { call(object, begin, end); }
  };

 private:
  void run_loop(int64_t n, int64_t min_parallel, RangeFn fn);

  struct Workers;
  std::unique_ptr<Workers> workers_;
};

}  // namespace sonolith::whisper
