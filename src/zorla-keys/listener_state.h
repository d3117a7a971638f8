#pragma once
// ListenerState: the platform-neutral part of the listener. It keeps the held modifiers per side, repairs them
// from the physical key state, decides which events are swallowed (the block test) and when the menu mask is
// injected, and sends the KeyEvents. A window-system backend feeds it and carries out its decisions.
#include <functional>
#include <memory>
#include <optional>

#include "zorla-keys/block_set.h"
#include "zorla-keys/key_event.h"

namespace zorla_keys {

// What the backend does with the input event it fed in.
struct Decision {
  bool swallow = false;  // keep the event from the focused application
  bool inject = false;   // send the menu mask (one press and release of a key that means nothing)
  bool operator==(const Decision&) const = default;
};

class ListenerState {
 public:
  using Sink = std::function<void(const KeyEvent&)>;

  // Without a block set nothing is ever swallowed or injected.
  ListenerState(Sink sink, std::shared_ptr<const BlockSet> blocked);

  // A modifier key (`flag` is one single flag) went down or up. Repeats of a held modifier, and the release of
  // one not recorded, change nothing and send nothing.
  Decision modifier_key(Modifiers flag, bool down);

  // The left Ctrl that some systems add to an AltGr press: tracked, never reported, never added by a resync.
  void altgr_control(bool down);

  // Any other key: first the modifiers are resynchronised with `physical` when the backend could read it; an
  // unmapped key (no Key) then sends nothing. Each auto-repeated press sends a press.
  Decision key(std::optional<Key> key, bool down, std::optional<Modifiers> physical = std::nullopt);

  // A mouse button (MouseLeft ... MouseX2). The left and right buttons count only while a modifier is held.
  Decision mouse_button(Key button, bool down, std::optional<Modifiers> physical = std::nullopt);

  // Brings the held modifiers in line with the physically held ones: each stale flag is released with an event
  // of its own (in flag order); newly found ones are added silently.
  void resync(Modifiers physical);

  Modifiers modifiers() const { return modifiers_; }

 private:
  Decision decide(Modifiers held, std::optional<Key> key);
  void clear_menu_mask_when_released();

  Sink sink_;
  std::shared_ptr<const BlockSet> blocked_;
  Modifiers modifiers_;
  bool altgr_pending_ = false;
  bool menu_mask_sent_ = false;
};

}  // namespace zorla_keys
