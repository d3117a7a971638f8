#pragma once
// The door every shortcut event passes on its way from a keyboard implementation's thread to the handler.
// Closing it at shutdown waits for the events passing on other threads and keeps every later one out, so
// once close() returns the handler is never called again, whichever thread would have called it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmar::shortcut {

class EventGate {
 public:
  // Runs `deliver` unless the gate is closed; false when it is.
  bool pass(const std::function<void()>& deliver);
  // Idempotent. Called from inside a delivery, it waits only for the deliveries of other threads.
  void close();
  bool closed() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable passed_;
  bool closed_ = false;
  std::vector<std::thread::id> passing_;  // one entry per delivery under way
};

}  // namespace velmar::shortcut
