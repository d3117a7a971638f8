#include "speech/whisper/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sonolith::whisper {

namespace {

// Set on the pools' workers and on a caller while it runs a loop: a loop started from inside a loop
// runs on the calling thread instead of waiting for a pool that is busy with its parent.
thread_local bool t_in_loop = false;

// Parts per thread: more parts than threads so that a thread the system holds back (the machine is
// shared) delays only its own small part.
constexpr int kPartsPerThread = 4;

}  // namespace

struct ThreadPool::Workers {
  ~Workers() { resize(1); }

  void resize(int threads) {
    std::lock_guard call(call_mutex_);
    const size_t want = static_cast<size_t>(std::max(1, threads) - 1);
    if (want == workers_.size()) return;
    {
      std::lock_guard lock(m_);
      stop_ = true;
      ++generation_;
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
    stop_ = false;
    for (size_t i = 0; i < want; ++i) workers_.emplace_back([this] { work(); });
  }

  void run(int64_t n, const std::function<void(int64_t, int64_t)>& fn) {
    if (t_in_loop) {
      fn(0, n);
      return;
    }
    std::lock_guard call(call_mutex_);
    const int64_t threads = static_cast<int64_t>(workers_.size()) + 1;
    const int parts = static_cast<int>(std::min<int64_t>(n, threads == 1 ? 1 : threads * kPartsPerThread));
    if (parts <= 1) {
      fn(0, n);
      return;
    }
    t_in_loop = true;
    {
      std::lock_guard lock(m_);
      fn_ = &fn;
      n_ = n;
      parts_ = parts;
      next_ = 0;
      remaining_ = parts;
      ++generation_;
    }
    cv_.notify_all();
    take_parts();
    std::unique_lock lock(m_);
    done_.wait(lock, [this] { return remaining_ == 0; });
    fn_ = nullptr;
    t_in_loop = false;
  }

  int threads() {
    std::lock_guard call(call_mutex_);
    return static_cast<int>(workers_.size()) + 1;
  }

 private:
  // Takes parts until none is left; returns when this thread has nothing more to do.
  void take_parts() {
    for (;;) {
      int part;
      const std::function<void(int64_t, int64_t)>* fn;
      {
        std::lock_guard lock(m_);
        if (fn_ == nullptr || next_ >= parts_) return;
        part = next_++;
        fn = fn_;
      }
      const int64_t begin = n_ * part / parts_;
      const int64_t end = n_ * (part + 1) / parts_;
      (*fn)(begin, end);
      std::lock_guard lock(m_);
      if (--remaining_ == 0) done_.notify_all();
    }
  }

  void work() {
    t_in_loop = true;
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (stop_) return;
      }
      take_parts();
    }
  }

  std::mutex call_mutex_;  // one parallel loop at a time
  std::mutex m_;
  std::condition_variable cv_, done_;
  std::vector<std::thread> workers_;
  const std::function<void(int64_t, int64_t)>* fn_ = nullptr;
  int64_t n_ = 0;
  int parts_ = 0;
  int next_ = 0;
  int remaining_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

ThreadPool::ThreadPool(int threads) : workers_(std::make_unique<Workers>()) { workers_->resize(threads); }
ThreadPool::ThreadPool(ThreadPool&&) noexcept = default;
ThreadPool& ThreadPool::operator=(ThreadPool&&) noexcept = default;
ThreadPool::~ThreadPool() = default;

void ThreadPool::set_threads(int threads) { workers_->resize(threads); }

int ThreadPool::threads() const { return t_in_loop ? 1 : workers_->threads(); }

void ThreadPool::parallel_for(int64_t n, int64_t min_parallel, const std::function<void(int64_t, int64_t)>& fn) {
  if (n <= 0) return;
  if (n < min_parallel) {
    fn(0, n);
    return;
  }
  workers_->run(n, fn);
}

}  // namespace sonolith::whisper
