#pragma once
// Threads that may block inside another system's call that never returns (a sound device that does not
// answer its opening). A WatchedThread says when its body has returned, so its owner can wait for it with a
// bound; its body marks the calls that may block without end (OutsideCalls). StrayThreads keeps those an
// owner gave up waiting for, joins each once it has ended, and at the owner's shutdown lets go only of those
// blocked inside a marked call: one that comes back from it afterwards parks there for the rest of the
// process, touching nothing (the process may be ending: the log and whatever it holds may be gone).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base {

namespace detail {
// Shared by a WatchedThread's handle and its thread; the one lock orders the owner's letting go and the
// thread's coming back from an outside call.
struct ThreadWatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool outside = false;  // inside a marked call
  bool let_go = false;   // nobody waits any more: the thread must not go on from its marked call
};
}  // namespace detail

// Handed to a WatchedThread's body.
class OutsideCalls {
 public:
  OutsideCalls(const OutsideCalls&) = delete;
  OutsideCalls& operator=(const OutsideCalls&) = delete;

  // Runs `call`, a call into another system that may never return. When the thread was let go meanwhile it
  // does not return from here (nor unwind): it waits for the end of the process, keeping what it holds.
  template <class Call>
  decltype(auto) run(Call&& call) {
    Mark mark(*this);
    return std::forward<Call>(call)();
  }

 private:
  friend class WatchedThread;
  explicit OutsideCalls(std::shared_ptr<detail::ThreadWatch> watch) : watch_(std::move(watch)) {}

  struct Mark {
    explicit Mark(OutsideCalls& owner) : calls(owner) { calls.enter(); }
    ~Mark() { calls.leave(); }
    OutsideCalls& calls;
  };
  void enter();
  void leave();

  std::shared_ptr<detail::ThreadWatch> watch_;
};

class WatchedThread {
 public:
  WatchedThread() = default;
  // Starts `body` now; throws std::system_error when no thread can be started.
  explicit WatchedThread(std::function<void(OutsideCalls&)> body);
  explicit WatchedThread(std::function<void()> body);
  WatchedThread(WatchedThread&&) noexcept = default;
  // Only onto a thread that is not joinable (never started, joined or moved from): waiting for one could take
  // without end, so the process aborts instead, as std::thread's does.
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
  std::shared_ptr<detail::ThreadWatch> watch_;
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
  // Joins every kept thread that ends within `limit` (one limit for all). Past it, a thread blocked inside a
  // marked call is let go: waiting longer would hold up the shutdown without bound, and it never goes on
  // from that call. One running its own code is bounded by that code: it is waited for until it ends or
  // makes a marked call. Returns how many were let go.
  std::size_t settle(std::chrono::milliseconds limit);
  // Kept threads not yet joined.
  std::size_t size() const;

 private:
  std::chrono::milliseconds shutdown_wait_;
  mutable std::mutex mutex_;
  std::vector<WatchedThread> threads_;
};

}  // namespace base
