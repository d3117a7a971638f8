#include "speech/whisper/thread_pool.h"

#include "base/thread_name.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sonolith::whisper {

namespace {

// Set on the pools' workers and on a caller while it runs a loop: a loop started from inside a loop
// runs on the calling thread instead of waiting for a pool that is busy with its parent.
thread_local bool t_in_loop = false;

// Parts per thread: more parts than threads so that a thread the system holds back (the machine is
// shared) delays only its own small part.
constexpr int kPartsPerThread = 4;
// Below the next-part field's limit by more than one claim per thread past the end.
constexpr int64_t kMaxParts = 0x8000;

// How long a worker keeps looking for the next loop before it sleeps: longer than the gaps between
// the loops of a decoding step and than the sampling between two steps (about a millisecond with three
// beams: woken from sleep instead, the workers joined each step's first loops late), far shorter than
// any pause between transcriptions.
constexpr auto kSpin = std::chrono::milliseconds(3);

// One turn of a waiting loop: mostly a pause, now and then the CPU handed to another runnable thread,
// so that on a machine with more runnable threads than cores the waiting never holds up the work.
inline void cpu_relax(int turn) {
#if defined(__x86_64__)
  _mm_pause();
#endif
  if (turn % 64 == 63) std::this_thread::yield();
}

}  // namespace

struct ThreadPool::Workers {
  ~Workers() { resize(1); }

  void resize(int threads) {
    std::lock_guard call(call_mutex_);
    const size_t want = static_cast<size_t>(std::max(1, threads) - 1);
    if (want == workers_.size()) return;
    {
      std::lock_guard lock(m_);
      stop_.store(true);
      publish(0);
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
    stop_.store(false);
    // The generation is read here, not by the new thread: one that starts late must still take part
    // in the loops published after this point, and see a stop published after them.
    const uint32_t start = generation(state_.load());
    for (size_t i = 0; i < want; ++i) workers_.emplace_back([this, start] { work(start); });
  }

  void run(int64_t n, RangeFn fn) {
    if (t_in_loop) {
      fn(0, n);
      return;
    }
    std::lock_guard call(call_mutex_);
    const int64_t threads = static_cast<int64_t>(workers_.size()) + 1;
    const int parts = static_cast<int>(std::min<int64_t>({n, threads == 1 ? 1 : threads * kPartsPerThread, kMaxParts}));
    if (parts <= 1) {
      fn(0, n);
      return;
    }
    t_in_loop = true;
    {
      std::lock_guard lock(m_);
      fn_ = fn;
      n_ = n;
      remaining_.store(parts);
      publish(parts);
    }
    cv_.notify_all();
    take_parts(generation(state_.load()));
    // The last parts are short: wait for them without sleeping first.
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0; remaining_.load(std::memory_order_acquire) != 0; ++i) {
      cpu_relax(i);
      if (i % 256 == 255 && std::chrono::steady_clock::now() > until) {
        std::unique_lock lock(m_);
        done_.wait(lock, [this] { return remaining_.load() == 0; });
        break;
      }
    }
    t_in_loop = false;
  }

  int threads() {
    std::lock_guard call(call_mutex_);
    return static_cast<int>(workers_.size()) + 1;
  }

 private:
  // The loop's generation, its part count and the next part to take, in one word: a claim reads the
  // part count of the loop it claims from, and a loop's fields stay put until all of its parts are
  // done. The next-part field passes the count by at most one claim per thread, far from the bits
  // above it.
  static uint32_t generation(uint64_t s) { return static_cast<uint32_t>(s >> 32); }
  static int parts_of(uint64_t s) { return static_cast<int>((s >> 16) & 0xffff); }
  static int next_of(uint64_t s) { return static_cast<int>(s & 0xffff); }

  // Starts a new generation with `parts` parts (called under m_).
  void publish(int parts) {
    const uint64_t gen = generation(state_.load()) + 1u;
    state_.store((gen << 32) | (static_cast<uint64_t>(parts) << 16), std::memory_order_release);
  }

  // Takes parts until none is left; returns when this thread has nothing more to do. A claim is one
  // fetch-and-add on the whole word, which never has to be retried however many threads claim at once.
  // A thread late from loop `gen` may land its claim on the next loop; the part it gets is then a part
  // of that loop, whose fields were written before its generation was published, and it runs it.
  void take_parts(uint32_t gen) {
    for (;;) {
      uint64_t s = state_.load(std::memory_order_acquire);
      if (generation(s) != gen || next_of(s) >= parts_of(s)) return;
      s = state_.fetch_add(1, std::memory_order_acq_rel);
      if (next_of(s) >= parts_of(s)) return;
      const int part = next_of(s);
      const int parts = parts_of(s);
      const int64_t begin = n_ * part / parts;
      const int64_t end = n_ * (part + 1) / parts;
      fn_(begin, end);
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock(m_);
        done_.notify_all();
      }
    }
  }

  void work(uint32_t seen) {
    base::name_this_thread("whisper-worker");
    t_in_loop = true;
    for (;;) {
      // A new loop usually follows within microseconds: look for it before sleeping.
      const auto until = std::chrono::steady_clock::now() + kSpin;
      for (int i = 0; generation(state_.load(std::memory_order_acquire)) == seen; ++i) {
        cpu_relax(i);
        if (i % 256 == 255 && std::chrono::steady_clock::now() > until) break;
      }
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return generation(state_.load()) != seen; });
        seen = generation(state_.load());
        if (stop_.load()) return;
      }
      take_parts(seen);
    }
  }

  std::mutex call_mutex_;  // one parallel loop at a time
  std::mutex m_;
  std::condition_variable cv_, done_;
  std::vector<std::thread> workers_;
  // Written under m_ before the generation changes; read by the workers after they see the change.
  RangeFn fn_{nullptr, nullptr};
  int64_t n_ = 0;
  // Claims and completions on lines of their own.
  alignas(64) std::atomic<uint64_t> state_{0};
  alignas(64) std::atomic<int> remaining_{0};
  std::atomic<bool> stop_{false};
};

ThreadPool::ThreadPool(int threads) : workers_(std::make_unique<Workers>()) { workers_->resize(threads); }
ThreadPool::ThreadPool(ThreadPool&&) noexcept = default;
ThreadPool& ThreadPool::operator=(ThreadPool&&) noexcept = default;
ThreadPool::~ThreadPool() = default;

void ThreadPool::set_threads(int threads) { workers_->resize(threads); }

int ThreadPool::threads() const { return t_in_loop ? 1 : workers_->threads(); }

void ThreadPool::run_loop(int64_t n, int64_t min_parallel, RangeFn fn) {
  if (n <= 0) return;
  if (n < min_parallel) {
    fn(0, n);
    return;
  }
  workers_->run(n, fn);
}

}  // namespace sonolith::whisper
