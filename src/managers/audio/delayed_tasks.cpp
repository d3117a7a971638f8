#include "managers/audio/delayed_tasks.h"

#include "base/thread_name.h"

namespace velmar::audio {

TimerThread::TimerThread() : queue_(std::make_shared<Queue>()), thread_(&TimerThread::run, queue_) {}

TimerThread::~TimerThread() { stop(); }

void TimerThread::stop() {
  {
    std::lock_guard guard(queue_->mutex);
    queue_->stopping = true;
    queue_->tasks.clear();
  }
  queue_->wake.notify_all();
  if (!thread_.joinable()) return;
  // Its owner stops it at shutdown, from another thread. Without that, the last owner may be one of the
  // thread's own tasks: it cannot wait for itself, and ends right after the task, owning its queue.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void TimerThread::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard guard(queue_->mutex);
    queue_->tasks.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  queue_->wake.notify_all();
}

void TimerThread::run(std::shared_ptr<Queue> queue) {
  base::name_this_thread("mic-idle-timer");
  std::unique_lock lock(queue->mutex);
  while (!queue->stopping) {
    if (queue->tasks.empty()) {
      queue->wake.wait(lock);
      continue;
    }
    auto due = queue->tasks.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      queue->wake.wait_until(lock, due);
      continue;
    }
    auto task = std::move(queue->tasks.begin()->second);
    queue->tasks.erase(queue->tasks.begin());
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace velmar::audio
