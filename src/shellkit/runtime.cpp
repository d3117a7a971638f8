/*
 * Starts the asynchronous pool's threads, tracks the waiting ones and brings everything down in
 * order. `spawn_waiting` and `waiting_threads` first clear out threads that have set `done`, under
 * `waiting_lock_`. `shutdown` empties that list, then stops the two pools.
 */
#include "shellkit/runtime.h"

#include "base/thread_name.h"

#include <algorithm>

namespace shellkit {

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(std::max(1u, blocking_threads)) {
  for (unsigned i = 0; i < std::max(1u, async_threads); ++i) {
    async_threads_.emplace_back([this] {
      base::name_this_thread("async-pool");
      io_.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn_waiting(std::function<void()> fn) {
  std::lock_guard lock(waiting_lock_);
  if (stopped_) return;
  join_finished_waiting();
  auto& entry = waiting_.emplace_back(std::make_unique<WaitingThread>());
  // The pointer to `done` stays valid because the entry sits on the heap and is erased only after
  // the join.
  entry->thread = std::thread([fn = std::move(fn), done = &entry->done] {
    base::name_this_thread("waiting-job");
    fn();
    done->store(true, std::memory_order_release);
  });
}

size_t Runtime::waiting_threads() {
  std::lock_guard lock(waiting_lock_);
  join_finished_waiting();
  return waiting_.size();
}

void Runtime::join_finished_waiting() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      (*it)->thread.join();
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

void Runtime::shutdown() {
  stop_.request_stop();
  std::list<std::unique_ptr<WaitingThread>> waiting;
  {
    std::lock_guard lock(waiting_lock_);
    stopped_ = true;
    waiting.swap(waiting_);
  }
  // Joined outside the lock, so a waiting job that calls `spawn_waiting` meanwhile returns instead
  // of blocking.
  for (auto& entry : waiting) entry->thread.join();
  work_.reset();
  io_.stop();
  for (auto& t : async_threads_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace shellkit
