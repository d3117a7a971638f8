// The shortcut module's two keyboard implementations on a real X server (shortcut_session.sh starts a
// private Xvfb and a focused test window whose received keys it logs): XTest presses keys, the handler
// sees presses and releases, and Escape is grabbed only while a recording runs.
#include "dictation/environment.h"
#include "dictation/paste.h"
#include "shortcuts/shellkit_impl.h"
#include "platform/x11/x_clipboard.h"
#include "platform/x11/x_global_shortcuts.h"
#include "platform/x11/xtest_synthesizer.h"
#include "unit/shortcuts/shortcut_fixture.h"
#include "zorla-keys/x11/x11_source.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

// Last: Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x_display_required.h"

namespace velmar::shortcut::testing {
namespace {

// Another X client: types through XTest and grabs keys of its own.
struct XClient {
  XClient() : display(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (display) XCloseDisplay(display);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
    XSync(display, False);
  }
  void tap(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
  }
  Display* display;
};

// Ctrl+Space pressed for as long as it lives, or until the test lets the keys go itself.
struct HeldShortcut {
  explicit HeldShortcut(XClient& client) : x(client) {
    x.key(XK_Control_L, true);
    x.key(XK_space, true);
  }
  ~HeldShortcut() {
    x.key(XK_space, false);
    x.key(XK_Control_L, false);
  }
  XClient& x;
};

// The lines the focused test window printed.
std::string window_log() {
  const char* path = std::getenv("KEY_WINDOW_LOG");
  if (!path) return {};
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How often the window printed `line`.
int window_count(const std::string& line) {
  const std::string text = window_log();
  int count = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// Waits (at most 10 s) until the window printed `line` `count` times.
bool window_saw(const std::string& line, int count) {
  for (int i = 0; i < 1000; ++i) {
    if (window_count(line) >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A native manager whose listener leaves the server's auto-repeat as it is when `detectable` is off.
zorla_keys::Result<zorla_keys::HotkeyManager> native_manager(bool detectable) {
  return zorla_keys::HotkeyManager::create(
      [detectable](std::shared_ptr<zorla_keys::BlockSet> blocked) -> zorla_keys::Result<zorla_keys::KeyListener> {
        auto channel = std::make_shared<zorla_keys::Channel<zorla_keys::KeyEvent>>();
        auto source = zorla_keys::x11::start_x11_source(channel, std::move(blocked), {detectable});
        if (!source) return source.failure();
        return zorla_keys::KeyListener(channel, std::move(source).value());
      });
}

// Each implementation, with a held key repeated as presses alone (detectable auto-repeat) and as
// release/press pairs (a server that ignores the request).
struct Variant {
  KeyboardImplementation implementation;
  bool detectable_auto_repeat;
};

class X11ShortcutTest : public ShortcutTest, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.display) << "no X display (DISPLAY=" << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") << ")";
    const bool detectable = GetParam().detectable_auto_repeat;
    auto facility = platform::x11::open_global_shortcuts({}, {detectable});
    ASSERT_TRUE(facility) << facility.error();
    auto shell_impl = std::make_shared<ShellShortcuts>(
        facility.value(),
        [this](const std::string& id, const std::string& text, bool pressed) { handler.handle(id, text, pressed); });
    ShortcutsOptions options;
    options.store = store;
    options.shell = shell_impl;
    options.start_native = [this, detectable] {
      NativeKeysState::Options native;
      native.make_manager = [detectable] { return native_manager(detectable); };
      native.on_event = [this](const std::string& id, const std::string& text, bool pressed) {
        handler.handle(id, text, pressed);
      };
      return std::make_shared<NativeKeysState>(std::move(native));
    };
    options.is_recording = [this] { return recording.load(); };
    options.executor = runtime.executor();
    shortcuts = std::make_unique<Shortcuts>(std::move(options));
    use(GetParam().implementation);
    shortcuts->init_shortcuts();
  }
  void TearDown() override {
    if (shortcuts) drain_cancel_tasks();
  }
  std::string transcribe_text() const {
    return GetParam().implementation == KeyboardImplementation::Shellkit ? "control+space" : "ctrl+space";
  }
  std::string ctrl_escape_text() const {
    return GetParam().implementation == KeyboardImplementation::Shellkit ? "control+Escape" : "ctrl+escape";
  }

  XClient x;
};

TEST_P(X11ShortcutTest, PressAndReleaseReachTheHandler) {
  x.tap({XK_Control_L, XK_space});
  EXPECT_EQ(handler.wait_for(2), (std::vector<std::string>{"transcribe " + transcribe_text() + " pressed",
                                                           "transcribe " + transcribe_text() + " released"}));
  EXPECT_EQ(window_count("press space"), 0) << "the shortcut's Space reached the window";
}

// Push-to-talk holds the keys: the held Space repeats, and still one press and one release arrive, and none
// of the repeats reaches the focused window, also when Ctrl is let go first while the Space still repeats
// (the grab must then not be handed back at the Ctrl release, or the repeats would follow it).
TEST_P(X11ShortcutTest, AHeldShortcutGivesOnePressAndOneReleaseWhicheverKeyIsLetGoFirst) {
  const std::vector<std::string> pressed{"transcribe " + transcribe_text() + " pressed"};
  const std::vector<std::string> held_and_released{"transcribe " + transcribe_text() + " pressed",
                                                   "transcribe " + transcribe_text() + " released"};
  for (const bool ctrl_first : {false, true}) {
    SCOPED_TRACE(ctrl_first ? "Ctrl let go first" : "Space let go first");
    const std::size_t first = handler.events().size();
    const auto since_first = [&] {
      const std::vector<std::string> all = handler.events();
      return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    };
    const int spaces_before = window_count("space");
    x.key(XK_Control_L, true);
    x.key(XK_space, true);
    std::this_thread::sleep_for(1500ms);  // long enough for the server to repeat the Space a few dozen times
    if (ctrl_first) {
      x.key(XK_Control_L, false);
      std::this_thread::sleep_for(400ms);  // ten more repeats
      x.key(XK_space, false);
    } else {
      EXPECT_EQ(since_first(), pressed) << "the hold ended before the keys were released";
      x.key(XK_space, false);
      x.key(XK_Control_L, false);
    }
    handler.wait_for(first + 2);
    // The window's own log shows when the keys have passed: a later Ctrl release reaches it after them all.
    const int ctrl_releases = window_count("release Control_L");
    x.tap({XK_Control_L});
    ASSERT_TRUE(window_saw("release Control_L", ctrl_releases + 1)) << "the keyboard is not the window's again";
    EXPECT_EQ(since_first(), held_and_released);
    EXPECT_EQ(window_count("space"), spaces_before) << "the held shortcut's Space reached the window";
  }
}

// Push-to-talk pressed again while the last dictation is pasted: the paste's own Ctrl+V (and its Ctrl
// release) must leave the user's hold as it is, so only the user's own release of the keys ends it. Ctrl+Escape,
// here the cancel shortcut, pressed after the paste shows both that every key before it was handled and that
// the user's Ctrl still counts as held.
TEST_P(X11ShortcutTest, APasteWhileTheShortcutIsHeldLeavesItHeldUntilTheUserLetsGo) {
  set([](settings::AppSettings& s) { s.bindings["cancel"].current_binding = "ctrl+escape"; });
  recording = true;
  shortcuts->register_cancel_shortcut();
  drain_cancel_tasks();
  auto synth = platform::x11::open_xtest_synthesizer();
  ASSERT_TRUE(synth) << synth.error();
  const std::string transcribe = "transcribe " + transcribe_text();
  const std::string cancel = "cancel " + ctrl_escape_text();

  HeldShortcut held{x};
  ASSERT_EQ(handler.wait_for(1), std::vector<std::string>{transcribe + " pressed"});
  const dictation::Sleep sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  ASSERT_TRUE(dictation::send_ctrl_v(*synth.value(), sleep));
  x.tap({XK_Escape});
  EXPECT_EQ(handler.wait_for(3),
            (std::vector<std::string>{transcribe + " pressed", cancel + " pressed", cancel + " released"}))
      << "the paste ended the held shortcut or the user's Ctrl";
  x.key(XK_space, false);
  EXPECT_EQ(handler.wait_for(4).back(), transcribe + " released");
}

// The last dictation pasted while push-to-talk is held again: the shortcut's grab holds the keyboard, and the
// paste's keys would go to it and never reach the window. The paste waits (its first pause, which before the
// paste's keys could only come after them) and pastes into the window once the user lets go.
TEST_P(X11ShortcutTest, APasteMadeWhileTheShortcutIsHeldReachesTheWindowOnceTheUserLetsGo) {
  set([](settings::AppSettings& s) {
    s.paste_method = settings::PasteMethod::CtrlV;
    s.paste_delay_ms = 0;
  });
  std::promise<void> first_pause;
  std::once_flag paused;
  auto env = std::make_shared<dictation::DictationEnvironment>();
  env->sleep = [&](std::chrono::milliseconds pause) {
    std::call_once(paused, [&] { first_pause.set_value(); });
    std::this_thread::sleep_for(pause);
  };
  shellkit::AppState app;
  app.manage(store);
  app.manage(env);
  auto synth = std::make_shared<dictation::InputSynthesizerState>();
  auto opened = platform::x11::open_xtest_synthesizer();
  ASSERT_TRUE(opened) << opened.error();
  synth->synthesizer = std::move(opened.value());
  app.manage(synth);
  auto clipboard = platform::x11::XClipboard::open();
  ASSERT_TRUE(clipboard) << clipboard.error();
  app.manage(std::shared_ptr<platform::Clipboard>(std::move(clipboard.value())));
  const int pasted_before = window_count("pasted while held");

  std::optional<HeldShortcut> held(std::in_place, x);
  ASSERT_EQ(handler.wait_for(1), std::vector<std::string>{"transcribe " + transcribe_text() + " pressed"});
  auto pasting = std::async(std::launch::async, [&] {
    auto done = dictation::paste_transcript("while held", app);
    std::call_once(paused, [&] { first_pause.set_value(); });  // a paste that never paused
    return done;
  });
  first_pause.get_future().wait();
  held.reset();
  const auto pasted = pasting.get();
  EXPECT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(window_saw("pasted while held", pasted_before + 1)) << "the paste's keys went to the shortcut's grab";
  EXPECT_EQ(handler.wait_for(2).back(), "transcribe " + transcribe_text() + " released");
}

TEST_P(X11ShortcutTest, EscapeIsGrabbedOnlyWhileRecording) {
  const int escapes_before = window_count("press Escape");
  recording = true;
  shortcuts->register_cancel_shortcut();
  drain_cancel_tasks();
  x.tap({XK_Escape});
  EXPECT_EQ(handler.wait_for(2).at(0).rfind("cancel ", 0), 0u);  // its release too, before Escape is let go
  recording = false;
  shortcuts->unregister_cancel_shortcut();
  drain_cancel_tasks();
  x.tap({XK_Escape});
  EXPECT_TRUE(window_saw("press Escape", escapes_before + 1)) << "Escape did not reach the focused window while idle";
  EXPECT_EQ(window_count("press Escape"), escapes_before + 1)
      << "the Escape pressed while recording reached the window too";
  EXPECT_EQ(handler.events().size(), 2u);  // the recording's press and release only
}

INSTANTIATE_TEST_SUITE_P(BothImplementations, X11ShortcutTest,
                         ::testing::Values(Variant{KeyboardImplementation::Shellkit, true},
                                           Variant{KeyboardImplementation::Shellkit, false},
                                           Variant{KeyboardImplementation::NativeKeys, true},
                                           Variant{KeyboardImplementation::NativeKeys, false}),
                         [](const ::testing::TestParamInfo<Variant>& row) {
                           return std::string(debug_name(row.param.implementation)) +
                                  (row.param.detectable_auto_repeat ? "" : "_RepeatPairs");
                         });

// Another client holding the combination: the X server refuses the grab with BadAccess.
TEST(X11GlobalShortcuts, AShortcutHeldByAnotherClientIsRefused) {
  XClient other;
  ASSERT_TRUE(other.display);
  XGrabKey(other.display, XKeysymToKeycode(other.display, XK_F5), Mod1Mask, DefaultRootWindow(other.display), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other.display, False);
  auto facility = platform::x11::open_global_shortcuts();
  ASSERT_TRUE(facility) << facility.error();
  RecordedHandler handler;
  ShellShortcuts shell(facility.value(), [&](const std::string& id, const std::string& text, bool pressed) {
    handler.handle(id, text, pressed);
  });
  EXPECT_EQ(shell.register_shortcut({"transcribe", "", "", "", "alt+f5"}).error(),
            "Couldn't register shortcut 'alt+f5': alt+F5 is grabbed by another X client");
  EXPECT_TRUE(shell.register_shortcut({"transcribe", "", "", "", "alt+f6"}));
}

}  // namespace
}  // namespace velmar::shortcut::testing
