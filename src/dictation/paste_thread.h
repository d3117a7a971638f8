#pragma once
// The thread that pastes, one job after another in the order they were handed over. Pasting waits (the
// paste delay, the held modifier, the clipboard restore): on a thread of its own the window system's loop
// keeps running meanwhile, so the program's own windows stay live and a clipboard held by the program's
// toolkit can still be read.
#include "base/result.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmar::dictation {

class PasteThread {
 public:
  PasteThread();
  ~PasteThread();  // shutdown()
  PasteThread(const PasteThread&) = delete;
  PasteThread& operator=(const PasteThread&) = delete;

  // Never waits; an error once the thread has been shut down.
  base::Status post(std::function<void()> job);
  // Lets the job in hand finish, drops the rest and joins. Idempotent.
  void shutdown();

 private:
  void run();
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace velmar::dictation
