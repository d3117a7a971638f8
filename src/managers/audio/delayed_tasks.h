#pragma once
// Work to run once after a delay (the idle close of the microphone). TimerThread runs it on one thread of
// its own; tests use a fake whose clock they advance.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace velmar::audio {

class DelayedTasks {
 public:
  virtual ~DelayedTasks() = default;
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Drops the waiting tasks and waits for a running one; later tasks never run.
  virtual void stop() {}
};

class TimerThread final : public DelayedTasks {
 public:
  TimerThread();
  ~TimerThread() override;  // stop()
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Joins the thread, unless called from one of its own tasks.
  void stop() override;

 private:
  // Shared with the thread, which may outlive this object when a task of its own drops the last owner.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks;
    bool stopping = false;
  };
  static void run(std::shared_ptr<Queue> queue);

  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace velmar::audio
