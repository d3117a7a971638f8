#include "base/stray_threads.h"

#include <algorithm>

namespace base {

WatchedThread::WatchedThread(std::function<void()> body) : done_(std::make_shared<Done>()) {
  thread_ = std::thread([body = std::move(body), done = done_] {
    body();
    {
      std::lock_guard guard(done->mutex);
      done->done = true;
    }
    done->changed.notify_all();
  });
}

WatchedThread& WatchedThread::operator=(WatchedThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.join();
    done_ = std::move(other.done_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

WatchedThread::~WatchedThread() {
  if (thread_.joinable()) thread_.join();
}

bool WatchedThread::finished() const {
  if (!done_) return true;
  std::lock_guard guard(done_->mutex);
  return done_->done;
}

void WatchedThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool WatchedThread::join_for(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(done_->mutex);
    if (!done_->changed.wait_for(lock, limit, [&] { return done_->done; })) return false;
  }
  thread_.join();
  return true;
}

void StrayThreads::adopt(WatchedThread thread) {
  std::lock_guard guard(mutex_);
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
    threads.swap(threads_);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t let_go = 0;
  for (auto& thread : threads) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (thread.join_for(std::max(left, std::chrono::milliseconds(0)))) continue;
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
