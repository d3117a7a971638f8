/*
 * One worker takes jobs from a queue guarded by lock_. Posting and closing only change the queue
 * and the flag, then wake the worker, which runs each job with the lock released.
 */
#include "dictation/paste_thread.h"

#include "base/thread_name.h"

namespace velmar::dictation {

// thread_ is declared last, so the lock, the condition and the queue exist before run() first
// touches them.
PasteThread::PasteThread() : thread_([this] { run(); }) {}

PasteThread::~PasteThread() { shutdown(); }

base::Status PasteThread::post(std::function<void()> job) {
  std::lock_guard guard(lock_);
  if (closed_) return base::err("the paste thread has ended");
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return base::ok_status();
}

void PasteThread::shutdown() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    jobs_.clear();
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void PasteThread::run() {
  base::name_this_thread("paste");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return closed_ || !jobs_.empty(); });
      // Past the wait, an empty queue can only mean closed_.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job reports its own failures; one that escapes must not end the thread for every later paste.
    }
  }
}

}  // namespace velmar::dictation
