#pragma once
// BlockSet: the hotkeys whose key events a listener swallows, shared between the hotkey manager (which alone
// changes it) and the listener's thread (which tests events against it).
#include <mutex>
#include <optional>
#include <unordered_set>

#include "zorla-keys/hotkey.h"

namespace zorla_keys {

// What a listener must do to swallow a hotkey on its window system (take X grabs); attached by the listener.
class GrabClaimer {
 public:
  virtual ~GrabClaimer() = default;
  // Fails when the window system refuses, e.g. when another program holds the same key combination.
  virtual Status claim(const Hotkey& hotkey) = 0;
  virtual void release(const Hotkey& hotkey) = 0;
};

class BlockSet {
 public:
  // Adds `hotkey`; with a swallowing listener attached, first takes what swallowing needs. On failure the set
  // is unchanged.
  Status insert(const Hotkey& hotkey);
  void erase(const Hotkey& hotkey);
  bool contains(const Hotkey& hotkey) const;
  std::unordered_set<Hotkey> snapshot() const;

  // The block test: does a hotkey in the set match the held modifiers (side-aware) and the key (both absent, or
  // the same key)?
  bool matches(Modifiers held, std::optional<Key> key) const;

  // One listener at a time. Detaching waits for a claim in progress.
  void attach(GrabClaimer* claimer);
  void detach(GrabClaimer* claimer);

 private:
  mutable std::mutex set_mutex_;
  std::unordered_set<Hotkey> hotkeys_;
  std::mutex claimer_mutex_;  // taken before set_mutex_ when both are needed, never while the set is locked
  GrabClaimer* claimer_ = nullptr;
};

}  // namespace zorla_keys
