/*
 * Tracks the deliveries under way so that closing can wait them out: pass() notes the calling
 * thread under the lock, delivers without holding it, and removes the note even if the delivery
 * throws.
 */
#include "shortcuts/event_gate.h"

#include <algorithm>

namespace velmar::shortcut {

bool EventGate::pass(const std::function<void()>& deliver) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard guard(lock_);
    if (closed_) return false;
    passing_.push_back(self);
  }
  struct Leave {
    EventGate& gate;
    std::thread::id self;
    ~Leave() {
      {
        std::lock_guard guard(gate.lock_);
        // Removes one entry only, as a thread whose delivery starts another has several.
        gate.passing_.erase(std::find(gate.passing_.begin(), gate.passing_.end(), self));
      }
      gate.passed_.notify_all();
    }
  } leave{*this, self};
  deliver();
  return true;
}

void EventGate::close() {
  const auto self = std::this_thread::get_id();
  std::unique_lock guard(lock_);
  closed_ = true;
  passed_.wait(guard, [&] {
    return std::all_of(passing_.begin(), passing_.end(), [&](std::thread::id id) { return id == self; });
  });
}

bool EventGate::closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

}  // namespace velmar::shortcut
