/*
 * Passes each noted key event to the watches still alive, where it waits with its time until a
 * matching take() removes it or it outlives the lifetime. The owner keeps only weak pointers, so
 * dropping the pointer from watch() ends delivery. note() holds the owner's lock while add() takes
 * a watch's, and no path here takes them in the opposite order.
 */
#include "base/own_keystrokes.h"

#include <algorithm>

namespace base {

OwnKeystrokes::Watch::Watch(std::shared_ptr<const Clock> clock, std::chrono::milliseconds lifetime)
    : clock_(std::move(clock)), lifetime_(lifetime) {}

void OwnKeystrokes::Watch::add(unsigned keycode, bool down) {
  const auto now = (*clock_)();
  std::lock_guard guard(lock_);
  sent_.push_back({keycode, down, now});
}

bool OwnKeystrokes::Watch::take(unsigned keycode, bool down) {
  // With a lifetime of 2000 ms, an event noted at 0 still matches at 2000 and is gone at 2001.
  const auto now = (*clock_)();
  std::lock_guard guard(lock_);
  while (!sent_.empty() && now - sent_.front().at > lifetime_) sent_.pop_front();
  auto found =
      std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.keycode == keycode && s.down == down; });
  if (found == sent_.end()) return false;
  sent_.erase(found);
  return true;
}

OwnKeystrokes::OwnKeystrokes(Clock clock, std::chrono::milliseconds lifetime)
    : clock_(std::make_shared<const Clock>(std::move(clock))), lifetime_(lifetime) {}

std::shared_ptr<OwnKeystrokes::Watch> OwnKeystrokes::watch() {
  auto watch = std::make_shared<Watch>(clock_, lifetime_);
  std::lock_guard guard(lock_);
  std::erase_if(watches_, [](const std::weak_ptr<Watch>& w) { return w.expired(); });
  watches_.push_back(watch);
  return watch;
}

void OwnKeystrokes::note(unsigned keycode, bool down) {
  std::lock_guard guard(lock_);
  for (const auto& weak : watches_) {
    if (auto watch = weak.lock()) watch->add(keycode, down);
  }
}

}  // namespace base
