/*
 * Keeps a set of hotkeys in step with what an attached GrabClaimer holds for them. Claims and
 * releases run under claimer_mutex_ alone, so a slow one does not hold up matches(), while
 * detach() waits until it is over.
 */
#include "zorla-keys/block_set.h"

namespace zorla_keys {

Status BlockSet::insert(const Hotkey& hotkey) {
  std::lock_guard claim_lock(claimer_mutex_);
  // A hotkey already in the set is not claimed a second time.
  if (claimer_ && !contains(hotkey)) {
    Status claimed = claimer_->claim(hotkey);
    if (!claimed) return claimed;
  }
  std::lock_guard lock(set_mutex_);
  hotkeys_.insert(hotkey);
  return ok_status();
}

void BlockSet::erase(const Hotkey& hotkey) {
  std::lock_guard claim_lock(claimer_mutex_);
  {
    std::lock_guard lock(set_mutex_);
    // A hotkey that was not in the set must not be released.
    if (hotkeys_.erase(hotkey) == 0) return;
  }
  if (claimer_) claimer_->release(hotkey);
}

bool BlockSet::contains(const Hotkey& hotkey) const {
  std::lock_guard lock(set_mutex_);
  return hotkeys_.contains(hotkey);
}

std::unordered_set<Hotkey> BlockSet::snapshot() const {
  std::lock_guard lock(set_mutex_);
  return hotkeys_;
}

bool BlockSet::matches(Modifiers held, std::optional<Key> key) const {
  std::lock_guard lock(set_mutex_);
  for (const Hotkey& hotkey : hotkeys_) {
    if (hotkey.key == key && modifiers_match(hotkey.modifiers, held)) return true;
  }
  return false;
}

void BlockSet::attach(GrabClaimer* claimer) {
  std::lock_guard lock(claimer_mutex_);
  claimer_ = claimer;
}

void BlockSet::detach(GrabClaimer* claimer) {
  std::lock_guard lock(claimer_mutex_);
  // A late detach from an earlier listener leaves its successor attached.
  if (claimer_ == claimer) claimer_ = nullptr;
}

}  // namespace zorla_keys
