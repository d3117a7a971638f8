/*
 * Runs thread bodies that report their progress in a block shared with the handle, and settles at
 * shutdown which threads are joined and which detached. The thread sets the outside and done flags
 * under the block's mutex; join_for() and settle() wait on them. settle() answers with let_go,
 * which leave() checks under the same mutex, so a returning thread either clears outside first or
 * sees that it was let go.
 */
#include "base/stray_threads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace base {

// Notifies because settle() may be waiting for the thread to finish or to reach a marked call.
void OutsideCalls::enter() {
  {
    std::lock_guard guard(watch_->mutex);
    watch_->outside = true;
  }
  watch_->changed.notify_all();
}

void OutsideCalls::leave() {
  std::unique_lock lock(watch_->mutex);
  watch_->outside = false;
  if (!watch_->let_go) return;
  // Parked for good on the block it co-owns; the process's exit ends it.
  for (;;) watch_->changed.wait(lock);
}

WatchedThread::WatchedThread(std::function<void(OutsideCalls&)> body)
    : watch_(std::make_shared<detail::ThreadWatch>()) {
  // The thread holds its own pointer to the block, which therefore outlives the handle once the
  // thread is detached.
  thread_ = std::thread([body = std::move(body), watch = watch_] {
    {
      OutsideCalls calls(watch);
      body(calls);
    }
    {
      std::lock_guard guard(watch->mutex);
      watch->done = true;
    }
    watch->changed.notify_all();
  });
}

WatchedThread::WatchedThread(std::function<void()> body)
    : WatchedThread(std::function<void(OutsideCalls&)>([body = std::move(body)](OutsideCalls&) { body(); })) {}

WatchedThread& WatchedThread::operator=(WatchedThread&& other) noexcept {
  if (this == &other) return *this;
  if (thread_.joinable()) {
    std::fputs("WatchedThread moved onto a thread that was not joined\n", stderr);
    std::abort();
  }
  watch_ = std::move(other.watch_);
  thread_ = std::move(other.thread_);
  return *this;
}

WatchedThread::~WatchedThread() {
  if (thread_.joinable()) thread_.join();
}

// A handle without a block, default-made or moved from, counts as finished.
bool WatchedThread::finished() const {
  if (!watch_) return true;
  std::lock_guard guard(watch_->mutex);
  return watch_->done;
}

void WatchedThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool WatchedThread::join_for(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(watch_->mutex);
    if (!watch_->changed.wait_for(lock, limit, [&] { return watch_->done; })) return false;
  }
  thread_.join();
  return true;
}

void StrayThreads::adopt(WatchedThread thread) {
  std::lock_guard guard(mutex_);
  // Joining inside the predicate matters: erase_if moves later threads onto the freed slots, and
  // that assignment aborts if the slot's thread is still joinable.
  std::erase_if(threads_, [](WatchedThread& kept) {
    if (!kept.finished()) return false;
    kept.join();
    return true;
  });
  if (thread.joinable()) threads_.push_back(std::move(thread));
}

std::size_t StrayThreads::settle(std::chrono::milliseconds limit) {
  std::vector<WatchedThread> threads;
  {
    std::lock_guard guard(mutex_);
    // Taken out so that the waits below do not hold the list's lock against adopt() and size().
    threads.swap(threads_);
  }
  // Fixed before the loop: with a limit of 500 ms, a first thread that takes 400 leaves 100 for
  // the next.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t let_go = 0;
  for (auto& thread : threads) {
    auto& watch = *thread.watch_;
    std::unique_lock lock(watch.mutex);
    watch.changed.wait_until(lock, deadline, [&] { return watch.done; });
    watch.changed.wait(lock, [&] { return watch.done || watch.outside; });
    if (watch.done) {
      lock.unlock();
      thread.join();
      continue;
    }
    // Decided under the lock its marked call leaves by: it sees this when it comes back, and parks.
    watch.let_go = true;
    lock.unlock();
    // Without this, the handle's destructor would join the blocked thread when the vector goes.
    thread.thread_.detach();
    ++let_go;
  }
  return let_go;
}

std::size_t StrayThreads::size() const {
  std::lock_guard guard(mutex_);
  return threads_.size();
}

}  // namespace base
