/*
 * Tracks which modifiers are held, reports each change and key to the sink, and decides whether an
 * event is swallowed. Key and mouse events may bring the physical modifier state, which corrects
 * the tracked one before anything is decided.
 */
#include "zorla-keys/listener_state.h"

namespace zorla_keys {

namespace {

// The order in which a resynchronisation releases stale flags.
constexpr Modifiers kResyncOrder[] = {Modifiers::CMD_LEFT,    Modifiers::CMD_RIGHT, Modifiers::SHIFT_LEFT,
                                      Modifiers::SHIFT_RIGHT, Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT,
                                      Modifiers::OPT_LEFT,    Modifiers::OPT_RIGHT};

}  // namespace

ListenerState::ListenerState(Sink sink, std::shared_ptr<const BlockSet> blocked)
    : sink_(std::move(sink)), blocked_(std::move(blocked)) {}

// With Super held, the first swallowed key asks for an injection and later ones in the same hold
// do not.
Decision ListenerState::decide(Modifiers held, std::optional<Key> key) {
  Decision decision;
  decision.swallow = blocked_ && blocked_->matches(held, key);
  // Swallowing the key between a Super or Alt press and its release would leave the desktop seeing a lone tap
  // of that modifier, which opens a menu; one meaningless key per hold prevents it.
  if (decision.swallow && modifiers_.intersects(Modifiers::MENU_MASK) && !menu_mask_sent_) {
    menu_mask_sent_ = true;
    decision.inject = true;
  }
  return decision;
}

void ListenerState::clear_menu_mask_when_released() {
  if (!modifiers_.intersects(Modifiers::MENU_MASK)) menu_mask_sent_ = false;
}

Decision ListenerState::modifier_key(Modifiers flag, bool down) {
  const Modifiers updated = down ? modifiers_ | flag : modifiers_.without(flag);
  Decision decision;
  // A repeated press of a held modifier changes nothing, so it makes no event and is not
  // swallowed.
  if (updated != modifiers_) {
    modifiers_ = updated;
    decision = decide(modifiers_, std::nullopt);
    sink_(KeyEvent{flag, modifiers_, down, std::nullopt});
  }
  clear_menu_mask_when_released();
  return decision;
}

void ListenerState::altgr_control(bool down) { altgr_pending_ = down; }

Decision ListenerState::key(std::optional<Key> key, bool down, std::optional<Modifiers> physical) {
  if (physical) resync(*physical);
  // An unknown key still corrects the modifiers above but is neither reported nor swallowed.
  if (!key) return {};
  const Decision decision = decide(modifiers_, key);
  sink_(KeyEvent{std::nullopt, modifiers_, down, key});
  return decision;
}

Decision ListenerState::mouse_button(Key button, bool down, std::optional<Modifiers> physical) {
  if (physical) resync(*physical);
  // Plain left and right clicks pass unreported; the test follows the resync so that a stale
  // modifier cannot make a click count.
  if ((button == Key::MouseLeft || button == Key::MouseRight) && modifiers_.empty()) return {};
  const Decision decision = decide(modifiers_, button);
  sink_(KeyEvent{std::nullopt, modifiers_, down, button});
  return decision;
}

void ListenerState::resync(Modifiers physical) {
  if (altgr_pending_ && !physical.contains(Modifiers::CTRL_LEFT)) altgr_pending_ = false;
  for (Modifiers flag : kResyncOrder) {
    if (modifiers_.contains(flag) && !physical.contains(flag)) {
      modifiers_ = modifiers_.without(flag);
      // Each release carries the modifiers still left: with stale left Shift and left Ctrl, Shift
      // is released first with Ctrl held, then Ctrl with none.
      sink_(KeyEvent{flag, modifiers_, false, std::nullopt});
    }
  }
  // Modifiers found held are added without an event. FN is neither added nor released here.
  Modifiers added = physical & Modifiers(0x1FF).without(Modifiers::FN);
  // While the mark from altgr_control stands, left Ctrl is not taken as held.
  if (altgr_pending_) added = added.without(Modifiers::CTRL_LEFT);
  modifiers_ |= added;
  clear_menu_mask_when_released();
}

}  // namespace zorla_keys
