#pragma once
// Threads that may block inside another system's call that never returns (a sound device that does not
// answer its opening). A WatchedThread says when its body has returned, so its owner can wait for it with a
// bound; StrayThreads keeps those an owner gave up waiting for, joins each once it has ended, and at the
// owner's shutdown waits a bounded time for the rest.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

class WatchedThread {
 public:
  WatchedThread() = default;
  // Starts `body` now; throws std::system_error when no thread can be started.
  explicit WatchedThread(std::function<void()> body);
  WatchedThread(WatchedThread&&) noexcept = default;
  WatchedThread& operator=(WatchedThread&& other) noexcept;
  ~WatchedThread();  // joins

  bool joinable() const { return thread_.joinable(); }
  bool finished() const;
  std::thread::native_handle_type native_handle() { return thread_.native_handle(); }
  void join();
  // Joins when the body returns within `limit`; false (the thread still running and joinable) otherwise.
  bool join_for(std::chrono::milliseconds limit);

 private:
  friend class StrayThreads;
  struct Done {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<Done> done_;
  std::thread thread_;
};

class StrayThreads {
 public:
  explicit StrayThreads(std::chrono::milliseconds shutdown_wait) : shutdown_wait_(shutdown_wait) {}
  ~StrayThreads() { settle(shutdown_wait_); }
  StrayThreads(const StrayThreads&) = delete;
  StrayThreads& operator=(const StrayThreads&) = delete;

  // Keeps `thread` until it ends; those already ended are joined now.
  void adopt(WatchedThread thread);
  // Joins every kept thread that ends within `limit` (one limit for all). A thread still blocked then is let
  // go: waiting longer would hold up the shutdown without bound, and it owns everything it uses. Returns how
  // many were let go.
  std::size_t settle(std::chrono::milliseconds limit);
  // Kept threads not yet joined.
  std::size_t size() const;

 private:
  std::chrono::milliseconds shutdown_wait_;
  mutable std::mutex mutex_;
  std::vector<WatchedThread> threads_;
};

}  // namespace base
