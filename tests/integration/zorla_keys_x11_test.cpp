// The keyboard-hook library on a real X server (keys_session.sh starts a private Xvfb): XTest presses keys
// and buttons, the listener reports them per side, the manager's grabs are its own and go with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zorla-keys/zorla_keys.h"

// Last: Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x_display_required.h"
#include "x_request_recorder.h"

namespace zorla_keys {
namespace {

using M = Modifiers;
using namespace std::chrono_literals;

// A second X client: types through XTest and grabs keys of its own.
struct XClient {
  XClient() : display(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (display) XCloseDisplay(display);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
    XSync(display, False);
  }
  void button(unsigned number, bool down) {
    XTestFakeButtonEvent(display, number, down, CurrentTime);
    XSync(display, False);
  }
  Display* display;
};

int thread_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Waits (at most 10 s) for `count` events of the listener.
std::vector<KeyEvent> take(KeyListener& listener, std::size_t count) {
  std::vector<KeyEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  KeyEvent event;
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (listener.recv_timeout(event, 100ms) == RecvStatus::Received) events.push_back(event);
  }
  return events;
}

std::vector<HotkeyEvent> take(HotkeyManager& manager, std::size_t count) {
  std::vector<HotkeyEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (auto event = manager.try_recv()) {
      events.push_back(*event);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return events;
}

// A keycode without symbols, as keymap tools pick them; 0 when there is none.
KeyCode spare_keycode(Display* display) {
  int min_keycode = 0, max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  for (int keycode = max_keycode; keycode >= min_keycode; --keycode) {
    if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0) == NoSymbol) {
      return static_cast<KeyCode>(keycode);
    }
  }
  return 0;
}

void set_symbol(Display* display, KeyCode keycode, KeySym symbol) {
  XChangeKeyboardMapping(display, keycode, 1, &symbol, 1);
  XSync(display, False);
}

int refused_grab_code = 0;
int note_refused_grab(Display*, XErrorEvent* error) {
  refused_grab_code = error->error_code;
  return 0;
}

// Whether `display` can grab the key with these modifiers (it lets go at once).
bool can_grab(Display* display, KeyCode keycode, unsigned modifiers = 0) {
  refused_grab_code = 0;
  XErrorHandler previous = XSetErrorHandler(note_refused_grab);
  XGrabKey(display, keycode, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XUngrabKey(display, keycode, modifiers, DefaultRootWindow(display));
  XSync(display, False);
  XSetErrorHandler(previous);
  return refused_grab_code == 0;
}

KeyEvent modifier_event(Modifiers flag, Modifiers held, bool down) { return {flag, held, down, std::nullopt}; }
KeyEvent key_event(Key key, Modifiers held, bool down) { return {std::nullopt, held, down, key}; }

TEST(X11Listener, ReportsKeysPerSide) {
  XClient x;
  auto listener = KeyListener::create();
  ASSERT_TRUE(listener) << listener.error();
  x.key(XK_Control_R, true);
  x.key(XK_Shift_L, true);
  x.key(XK_a, true);
  x.key(XK_a, false);
  x.key(XK_Shift_L, false);
  x.key(XK_Control_R, false);
  EXPECT_EQ(take(listener.value(), 6),
            (std::vector<KeyEvent>{modifier_event(M::CTRL_RIGHT, M::CTRL_RIGHT, true),
                                   modifier_event(M::SHIFT_LEFT, M::CTRL_RIGHT | M::SHIFT_LEFT, true),
                                   key_event(Key::A, M::CTRL_RIGHT | M::SHIFT_LEFT, true),
                                   key_event(Key::A, M::CTRL_RIGHT | M::SHIFT_LEFT, false),
                                   modifier_event(M::SHIFT_LEFT, M::CTRL_RIGHT, false),
                                   modifier_event(M::CTRL_RIGHT, M(), false)}));
}

TEST(X11Listener, ModifierHeldAtStartCountsWithoutAnEvent) {
  XClient x;
  x.key(XK_Shift_R, true);
  auto listener = KeyListener::create();
  ASSERT_TRUE(listener);
  x.key(XK_space, true);
  x.key(XK_space, false);
  x.key(XK_Shift_R, false);
  EXPECT_EQ(take(listener.value(), 3), (std::vector<KeyEvent>{key_event(Key::Space, M::SHIFT_RIGHT, true),
                                                              key_event(Key::Space, M::SHIFT_RIGHT, false),
                                                              modifier_event(M::SHIFT_RIGHT, M(), false)}));
}

TEST(X11Listener, MouseButtons) {
  XClient x;
  auto listener = KeyListener::create();
  ASSERT_TRUE(listener);
  x.button(1, true);  // a plain left click is not reported
  x.button(1, false);
  x.button(4, true);  // nor is the wheel
  x.button(4, false);
  x.key(XK_Control_L, true);
  x.button(1, true);
  x.button(1, false);
  x.key(XK_Control_L, false);
  x.button(2, true);
  x.button(2, false);
  EXPECT_EQ(take(listener.value(), 6),
            (std::vector<KeyEvent>{
                modifier_event(M::CTRL_LEFT, M::CTRL_LEFT, true), key_event(Key::MouseLeft, M::CTRL_LEFT, true),
                key_event(Key::MouseLeft, M::CTRL_LEFT, false), modifier_event(M::CTRL_LEFT, M(), false),
                key_event(Key::MouseMiddle, M(), true), key_event(Key::MouseMiddle, M(), false)}));
}

// The program's own keys (noted before they are sent, as the paste's synthesiser does) are not the user's: they
// make no event and change no held modifier, both while a hotkey's grab holds the keyboard and while none
// does; the user's keys around them, which come through XTest as well, still count.
TEST(X11Listener, TheProgramsOwnKeysAreNotTheUsers) {
  XClient x;
  XAutoRepeatOff(x.display);  // a held Space would add presses of its own
  struct RepeatBack {
    Display* display;
    ~RepeatBack() {
      XAutoRepeatOn(display);
      XSync(display, False);
    }
  } repeat_back{x.display};
  auto own_keys = std::make_shared<base::OwnKeystrokes>();
  auto blocked = std::make_shared<BlockSet>();
  auto listener = KeyListener::with_block_set(blocked, own_keys);
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_TRUE(blocked->insert(Hotkey::parse("ctrl+space").value()));
  const auto own_key = [&](KeySym sym, bool down) {
    const KeyCode keycode = XKeysymToKeycode(x.display, sym);
    own_keys->note(keycode, down);
    XTestFakeKeyEvent(x.display, keycode, down, CurrentTime);
    XSync(x.display, False);
  };
  for (const bool hotkey_held : {true, false}) {
    SCOPED_TRACE(hotkey_held ? "Ctrl+Space held" : "Ctrl alone held");
    x.key(XK_Control_L, true);
    if (hotkey_held) x.key(XK_space, true);
    for (const auto& [sym, down] : {std::pair{XK_Shift_L, true}, {XK_v, true}, {XK_v, false}, {XK_Shift_L, false}})
      own_key(sym, down);
    x.key(XK_F5, true);
    x.key(XK_F5, false);
    if (hotkey_held) x.key(XK_space, false);
    x.key(XK_Control_L, false);
    std::vector<KeyEvent> expected{modifier_event(M::CTRL_LEFT, M::CTRL_LEFT, true)};
    if (hotkey_held) expected.push_back(key_event(Key::Space, M::CTRL_LEFT, true));
    expected.push_back(key_event(Key::F5, M::CTRL_LEFT, true));
    expected.push_back(key_event(Key::F5, M::CTRL_LEFT, false));
    if (hotkey_held) expected.push_back(key_event(Key::Space, M::CTRL_LEFT, false));
    expected.push_back(modifier_event(M::CTRL_LEFT, M(), false));
    // An own key taken for the user's would come before the user's F5 and shift the list.
    EXPECT_EQ(take(listener.value(), expected.size()), expected);
  }
}

// A manager, and a keycode without symbols onto which a test maps F20 (which the keymap lacks); the keymap
// is put back after each test.
class KeymapChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(XKeysymToKeycode(x.display, XK_F20), 0) << "the test needs a keymap without F20";
    ASSERT_NE(spare, 0);
    ASSERT_TRUE(manager) << manager.error();
  }
  void TearDown() override {
    if (spare != 0) set_symbol(x.display, spare, NoSymbol);
  }

  XClient x;
  const KeyCode spare = spare_keycode(x.display);
  Result<HotkeyManager> manager = HotkeyManager::create();
};

TEST_F(KeymapChange, TheListenerFollowsIt) {
  const HotkeyId f20 = manager.value().register_hotkey(Hotkey::parse("f20").value()).value();
  set_symbol(x.display, spare, XK_F20);
  XTestFakeKeyEvent(x.display, spare, True, CurrentTime);
  XTestFakeKeyEvent(x.display, spare, False, CurrentTime);
  XSync(x.display, False);
  EXPECT_EQ(take(manager.value(), 2),
            (std::vector<HotkeyEvent>{{f20, HotkeyState::Pressed}, {f20, HotkeyState::Released}}));
}

// Letting go of every grab and taking them again after a keymap change leaves a moment in which a hotkey's
// keys reach the focused window (a keymap tool that runs just before the user presses the hotkey): a grab
// that the new keymap still needs is kept.
TEST_F(KeymapChange, TheGrabsItLeavesInPlaceAreKept) {
  const HotkeyId ctrl_f8 = manager.value().register_hotkey(Hotkey::parse("ctrl+f8").value()).value();
  const HotkeyId f20 = manager.value().register_hotkey(Hotkey::parse("f20").value()).value();
  {
    XRequestRecorder ungrabs(X_UngrabKey);
    set_symbol(x.display, spare, XK_F20);
    // The F20 hotkey fires only once the listener has taken the grabs of the new keymap.
    x.key(XK_F20, true);
    x.key(XK_F20, false);
    ASSERT_EQ(take(manager.value(), 2),
              (std::vector<HotkeyEvent>{{f20, HotkeyState::Pressed}, {f20, HotkeyState::Released}}));
    EXPECT_EQ(ungrabs.stop(), 0);
  }
  x.key(XK_Control_L, true);
  x.key(XK_F8, true);
  x.key(XK_F8, false);
  x.key(XK_Control_L, false);
  EXPECT_EQ(take(manager.value(), 2),
            (std::vector<HotkeyEvent>{{ctrl_f8, HotkeyState::Pressed}, {ctrl_f8, HotkeyState::Released}}));
  // A key that leaves the keymap is let go: another client can then grab it.
  set_symbol(x.display, spare, NoSymbol);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!can_grab(x.display, spare) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(can_grab(x.display, spare)) << "the listener kept the grab of a key that left the keymap";
}

TEST(X11Manager, FiresSideAwareAndWatchesBesideACaptureListener) {
  XClient x;
  auto manager = HotkeyManager::create();
  ASSERT_TRUE(manager) << manager.error();
  auto capture = KeyListener::create();
  ASSERT_TRUE(capture);
  const HotkeyId left = manager.value().register_hotkey(Hotkey::parse("ctrl_left+space").value()).value();
  const HotkeyId middle = manager.value().register_hotkey(Hotkey::parse("ctrl+mousemiddle").value()).value();
  // The right Ctrl forms no hotkey: the grab sees the Space and hands it back to the focused window.
  x.key(XK_Control_R, true);
  x.key(XK_space, true);
  x.key(XK_space, false);
  x.key(XK_Control_R, false);
  x.key(XK_Control_L, true);
  x.key(XK_space, true);
  x.key(XK_space, false);
  // The keyboard waits for each of the grab's answers while the mouse does not: let the keys settle first.
  EXPECT_EQ(take(manager.value(), 2),
            (std::vector<HotkeyEvent>{{left, HotkeyState::Pressed}, {left, HotkeyState::Released}}));
  x.button(2, true);
  x.button(2, false);
  x.key(XK_Control_L, false);
  EXPECT_EQ(take(manager.value(), 2),
            (std::vector<HotkeyEvent>{{middle, HotkeyState::Pressed}, {middle, HotkeyState::Released}}));
  // The capture listener saw every key, swallowed or not.
  const std::vector<KeyEvent> seen = take(capture.value(), 10);
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[1], key_event(Key::Space, M::CTRL_RIGHT, true));
  EXPECT_EQ(seen[5], key_event(Key::Space, M::CTRL_LEFT, true));
}

TEST(X11Manager, GrabHeldByAnotherClientFailsThatHotkeyOnly) {
  XClient other;
  const KeyCode f5 = XKeysymToKeycode(other.display, XK_F5);
  XGrabKey(other.display, f5, ControlMask, DefaultRootWindow(other.display), False, GrabModeAsync, GrabModeAsync);
  XSync(other.display, False);
  auto manager = HotkeyManager::create();
  ASSERT_TRUE(manager);
  Result<HotkeyId> refused = manager.value().register_hotkey(Hotkey::parse("ctrl+f5").value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Platform error: ctrl+f5 is already grabbed by another X client");
  EXPECT_EQ(manager.value().register_hotkey(Hotkey::parse("ctrl+f6").value()).value(), HotkeyId{0});
  // The other client lets go: now it can be registered.
  XUngrabKey(other.display, f5, ControlMask, DefaultRootWindow(other.display));
  XSync(other.display, False);
  EXPECT_TRUE(manager.value().register_hotkey(Hotkey::parse("ctrl+f5").value()));
}

TEST(X11Manager, DropReleasesEveryGrabAndThread) {
  const int threads_before = thread_count();
  {
    auto manager = HotkeyManager::create();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager.value().register_hotkey(Hotkey::parse("ctrl+f7").value()));
    ASSERT_TRUE(manager.value().register_hotkey(Hotkey::parse("shift+f7").value()));
    XClient x;
    x.key(XK_Control_L, true);
    x.key(XK_F7, true);  // dropped while held
    ASSERT_EQ(take(manager.value(), 1).size(), 1u);
    x.key(XK_F7, false);
    x.key(XK_Control_L, false);
  }
  EXPECT_EQ(thread_count(), threads_before);
  XClient other;
  const KeyCode f7 = XKeysymToKeycode(other.display, XK_F7);
  EXPECT_TRUE(can_grab(other.display, f7, ControlMask));
  EXPECT_TRUE(can_grab(other.display, f7, ShiftMask));
}

}  // namespace
}  // namespace zorla_keys
