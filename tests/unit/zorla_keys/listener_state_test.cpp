// The platform-neutral listener logic, fed with events: per-side modifiers, repeats, the repair of missed
// releases, AltGr, the block test and the once-per-hold menu mask.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "zorla-keys/listener_state.h"

namespace zorla_keys {
namespace {

using M = Modifiers;

struct Fixture {
  explicit Fixture(std::vector<const char*> hotkeys = {}) {
    if (!hotkeys.empty()) {
      blocked = std::make_shared<BlockSet>();
      for (const char* text : hotkeys) EXPECT_TRUE(blocked->insert(Hotkey::parse(text).value()));
    }
    state = std::make_unique<ListenerState>([this](const KeyEvent& e) { events.push_back(e); }, blocked);
  }
  std::vector<KeyEvent> take() { return std::exchange(events, {}); }

  std::shared_ptr<BlockSet> blocked;
  std::vector<KeyEvent> events;
  std::unique_ptr<ListenerState> state;
};

KeyEvent modifier_event(Modifiers flag, Modifiers held, bool down) { return {flag, held, down, std::nullopt}; }
KeyEvent key_event(Key key, Modifiers held, bool down) { return {std::nullopt, held, down, key}; }

constexpr Decision kPass{false, false};
constexpr Decision kSwallow{true, false};
constexpr Decision kSwallowAndMask{true, true};

TEST(ListenerState, WithoutBlockSetNothingIsSwallowed) {
  Fixture f;
  EXPECT_EQ(f.state->modifier_key(M::CTRL_LEFT, true), kPass);
  EXPECT_EQ(f.state->key(Key::Space, true), kPass);
  EXPECT_EQ(f.state->key(Key::Space, false), kPass);
  EXPECT_EQ(f.state->mouse_button(Key::MouseLeft, true), kPass);
  EXPECT_EQ(f.state->modifier_key(M::CTRL_LEFT, false), kPass);
  EXPECT_EQ(f.take(), (std::vector<KeyEvent>{
                          modifier_event(M::CTRL_LEFT, M::CTRL_LEFT, true), key_event(Key::Space, M::CTRL_LEFT, true),
                          key_event(Key::Space, M::CTRL_LEFT, false), key_event(Key::MouseLeft, M::CTRL_LEFT, true),
                          modifier_event(M::CTRL_LEFT, M(), false)}));
}

TEST(ListenerState, SwallowsTheHotkeysKeyButNotItsModifier) {
  Fixture f({"ctrl+space"});
  EXPECT_EQ(f.state->modifier_key(M::CTRL_LEFT, true), kPass);
  EXPECT_EQ(f.state->key(Key::Space, true), kSwallow);
  EXPECT_EQ(f.state->key(Key::Space, true), kSwallow);  // auto-repeat: swallowed and reported again
  EXPECT_EQ(f.state->key(Key::Space, false), kSwallow);
  EXPECT_EQ(f.state->modifier_key(M::CTRL_LEFT, false), kPass);
  EXPECT_EQ(f.take().size(), 5u);

  // Ctrl released first: the later Space release no longer forms the hotkey and passes.
  EXPECT_EQ(f.state->modifier_key(M::CTRL_RIGHT, true), kPass);
  EXPECT_EQ(f.state->key(Key::Space, true), kSwallow);
  EXPECT_EQ(f.state->modifier_key(M::CTRL_RIGHT, false), kPass);
  EXPECT_EQ(f.state->key(Key::Space, false), kPass);
  // Extra modifiers: Ctrl+Shift+Space is not Ctrl+Space.
  f.state->modifier_key(M::CTRL_LEFT, true);
  f.state->modifier_key(M::SHIFT_LEFT, true);
  EXPECT_EQ(f.state->key(Key::Space, true), kPass);
}

TEST(ListenerState, SideSpecificHotkeyNeedsThatSide) {
  Fixture f({"ctrl_left+a"});
  f.state->modifier_key(M::CTRL_RIGHT, true);
  EXPECT_EQ(f.state->key(Key::A, true), kPass);
  f.state->modifier_key(M::CTRL_LEFT, true);
  EXPECT_EQ(f.state->key(Key::A, true), kSwallow);  // both sides held still match the left one
}

TEST(ListenerState, ModifierOnlyHotkeySwallowsTheCompletingPress) {
  Fixture f({"ctrl+shift"});
  EXPECT_EQ(f.state->modifier_key(M::CTRL_LEFT, true), kPass);
  EXPECT_EQ(f.state->modifier_key(M::SHIFT_LEFT, true), kSwallow);
  EXPECT_EQ(f.state->modifier_key(M::SHIFT_LEFT, true), kPass);   // a repeat changes nothing and sends nothing
  EXPECT_EQ(f.state->modifier_key(M::SHIFT_LEFT, false), kPass);  // leaves Ctrl alone: no longer the hotkey
  EXPECT_EQ(f.take(), (std::vector<KeyEvent>{modifier_event(M::CTRL_LEFT, M::CTRL_LEFT, true),
                                             modifier_event(M::SHIFT_LEFT, M::CTRL_LEFT | M::SHIFT_LEFT, true),
                                             modifier_event(M::SHIFT_LEFT, M::CTRL_LEFT, false)}));
}

TEST(ListenerState, HeldModifierGivesOnePressAndOneRelease) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.state->modifier_key(M::SHIFT_LEFT, true);
  f.state->modifier_key(M::SHIFT_LEFT, false);
  f.state->modifier_key(M::SHIFT_LEFT, false);  // the release of a modifier not recorded sends nothing
  EXPECT_EQ(f.take(), (std::vector<KeyEvent>{modifier_event(M::SHIFT_LEFT, M::SHIFT_LEFT, true),
                                             modifier_event(M::SHIFT_LEFT, M(), false)}));
}

TEST(ListenerState, MenuMaskOncePerHoldOfSuperOrAlt) {
  Fixture f({"super+f13", "alt+f13"});
  f.state->modifier_key(M::CMD_LEFT, true);
  EXPECT_EQ(f.state->key(Key::F13, true), kSwallowAndMask);
  EXPECT_EQ(f.state->key(Key::F13, false), kSwallow);
  EXPECT_EQ(f.state->key(Key::F13, true), kSwallow);
  EXPECT_EQ(f.state->key(Key::F13, false), kSwallow);
  f.state->modifier_key(M::CMD_LEFT, false);
  f.state->modifier_key(M::CMD_LEFT, true);
  EXPECT_EQ(f.state->key(Key::F13, true), kSwallowAndMask);  // a new hold masks again
  f.state->modifier_key(M::CMD_LEFT, false);

  // Alt released behind the listener's back: the resynchronisation ends the hold too.
  f.state->modifier_key(M::OPT_LEFT, true);
  EXPECT_EQ(f.state->key(Key::F13, true), kSwallowAndMask);
  f.state->resync(M());
  f.state->modifier_key(M::OPT_RIGHT, true);
  EXPECT_EQ(f.state->key(Key::F13, true), kSwallowAndMask);
  // Ctrl is no menu-mask modifier.
  Fixture g({"ctrl+f13"});
  g.state->modifier_key(M::CTRL_LEFT, true);
  EXPECT_EQ(g.state->key(Key::F13, true), kSwallow);
}

TEST(ListenerState, MissedReleaseIsRepairedBeforeTheNextKey) {
  Fixture f;
  f.state->modifier_key(M::CTRL_LEFT, true);
  f.state->modifier_key(M::OPT_RIGHT, true);
  f.state->modifier_key(M::CMD_LEFT, true);
  f.take();
  f.state->key(Key::A, true, M::OPT_RIGHT);  // Ctrl and Super were released unseen
  EXPECT_EQ(f.take(), (std::vector<KeyEvent>{modifier_event(M::CMD_LEFT, M::CTRL_LEFT | M::OPT_RIGHT, false),
                                             modifier_event(M::CTRL_LEFT, M::OPT_RIGHT, false),
                                             key_event(Key::A, M::OPT_RIGHT, true)}));
  // A key the listener cannot name still repairs, and then reports nothing itself.
  f.state->key(std::nullopt, true, M());
  EXPECT_EQ(f.take(), (std::vector<KeyEvent>{modifier_event(M::OPT_RIGHT, M(), false)}));
  // So does a mouse button, even one that then gives no event.
  f.state->modifier_key(M::SHIFT_RIGHT, true);
  f.take();
  f.state->mouse_button(Key::MouseLeft, true, M());
  EXPECT_EQ(f.take(), (std::vector<KeyEvent>{modifier_event(M::SHIFT_RIGHT, M(), false)}));
}

TEST(ListenerState, ResyncAddsHeldModifiersSilently) {
  Fixture f({"shift+a"});
  f.state->resync(M::SHIFT_RIGHT);
  EXPECT_TRUE(f.take().empty());
  EXPECT_EQ(f.state->modifiers(), M::SHIFT_RIGHT);
  EXPECT_EQ(f.state->key(Key::A, true), kSwallow);
}

TEST(ListenerState, AltGrControlIsNeitherReportedNorResynced) {
  Fixture f({"altgr+q", "ctrl+altgr+q"});
  f.state->altgr_control(true);
  f.state->modifier_key(M::OPT_RIGHT, true);
  // The physical state shows the added left Ctrl; it must not become CTRL_LEFT.
  EXPECT_EQ(f.state->key(Key::Q, true, M::CTRL_LEFT | M::OPT_RIGHT), kSwallowAndMask);
  EXPECT_EQ(f.state->modifiers(), M::OPT_RIGHT);
  f.state->key(Key::Q, false, M::CTRL_LEFT | M::OPT_RIGHT);
  EXPECT_EQ(f.take(),
            (std::vector<KeyEvent>{modifier_event(M::OPT_RIGHT, M::OPT_RIGHT, true),
                                   key_event(Key::Q, M::OPT_RIGHT, true), key_event(Key::Q, M::OPT_RIGHT, false)}));
  // Once the left Ctrl is physically up the AltGr note is dropped, and a real left Ctrl counts again.
  f.state->resync(M::OPT_RIGHT);
  f.state->resync(M::CTRL_LEFT | M::OPT_RIGHT);
  EXPECT_EQ(f.state->modifiers(), M::CTRL_LEFT | M::OPT_RIGHT);
}

TEST(ListenerState, MouseButtons) {
  Fixture f({"ctrl+mouseleft", "mousemiddle"});
  EXPECT_EQ(f.state->mouse_button(Key::MouseLeft, true), kPass);
  EXPECT_EQ(f.state->mouse_button(Key::MouseRight, false), kPass);
  EXPECT_TRUE(f.take().empty());  // plain left and right clicks are not reported
  EXPECT_EQ(f.state->mouse_button(Key::MouseMiddle, true), kSwallow);
  EXPECT_EQ(f.state->mouse_button(Key::MouseX2, true), kPass);
  f.state->modifier_key(M::CTRL_RIGHT, true);
  EXPECT_EQ(f.state->mouse_button(Key::MouseLeft, true), kSwallow);
  EXPECT_EQ(f.state->mouse_button(Key::MouseLeft, false), kSwallow);
  EXPECT_EQ(f.take(), (std::vector<KeyEvent>{key_event(Key::MouseMiddle, M(), true), key_event(Key::MouseX2, M(), true),
                                             modifier_event(M::CTRL_RIGHT, M::CTRL_RIGHT, true),
                                             key_event(Key::MouseLeft, M::CTRL_RIGHT, true),
                                             key_event(Key::MouseLeft, M::CTRL_RIGHT, false)}));
}

}  // namespace
}  // namespace zorla_keys
