// The shortcut module's two keyboard implementations on a real X server (shortcut_session.sh starts a
// private Xvfb and a focused test window whose received keys it logs): XTest presses keys, the handler
// sees presses and releases, and Escape is grabbed only while a recording runs.
#include "commands/shortcut/shellkit_impl.h"
#include "platform/x11/x_global_shortcuts.h"
#include "unit/shortcut/shortcut_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

// Last: Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

class X11ShortcutTest : public ShortcutTest, public ::testing::WithParamInterface<KeyboardImplementation> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.display) << "no X display";
    auto facility = platform::x11::open_global_shortcuts();
    ASSERT_TRUE(facility) << facility.error();
    auto shell_impl = std::make_shared<ShellShortcuts>(
        facility.value(),
        [this](const std::string& id, const std::string& text, bool pressed) { handler.handle(id, text, pressed); });
    ShortcutsOptions options;
    options.store = store;
    options.shell = shell_impl;
    options.start_native = [this] {
      NativeKeysState::Options native;
      native.on_event = [this](const std::string& id, const std::string& text, bool pressed) {
        handler.handle(id, text, pressed);
      };
      return std::make_shared<NativeKeysState>(std::move(native));
    };
    options.is_recording = [this] { return recording.load(); };
    options.executor = runtime.executor();
    shortcuts = std::make_unique<Shortcuts>(std::move(options));
    use(GetParam());
    shortcuts->init_shortcuts();
  }
  void TearDown() override {
    if (shortcuts) drain_cancel_tasks();
  }
  std::string transcribe_text() const {
    return GetParam() == KeyboardImplementation::Shellkit ? "control+space" : "ctrl+space";
  }

  XClient x;
};

TEST_P(X11ShortcutTest, PressAndReleaseReachTheHandler) {
  x.tap({XK_Control_L, XK_space});
  EXPECT_EQ(handler.wait_for(2), (std::vector<std::string>{"transcribe " + transcribe_text() + " pressed",
                                                           "transcribe " + transcribe_text() + " released"}));
  EXPECT_EQ(window_count("press space"), 0) << "the shortcut's Space reached the window";
}

// Push-to-talk holds the keys: the held Space repeats, and still one press and one release arrive.
TEST_P(X11ShortcutTest, AHeldShortcutGivesOnePressAndOneRelease) {
  x.key(XK_Control_L, true);
  x.key(XK_space, true);
  std::this_thread::sleep_for(800ms);  // long enough for the server to repeat the Space
  x.key(XK_space, false);
  x.key(XK_Control_L, false);
  handler.wait_for(2);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handler.events(), (std::vector<std::string>{"transcribe " + transcribe_text() + " pressed",
                                                        "transcribe " + transcribe_text() + " released"}));
}

TEST_P(X11ShortcutTest, EscapeIsGrabbedOnlyWhileRecording) {
  const int escapes_before = window_count("press Escape");
  recording = true;
  shortcuts->register_cancel_shortcut();
  drain_cancel_tasks();
  x.tap({XK_Escape});
  EXPECT_EQ(handler.wait_for(1).at(0).rfind("cancel ", 0), 0u);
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
                         ::testing::Values(KeyboardImplementation::Shellkit, KeyboardImplementation::NativeKeys),
                         [](const auto& info) { return std::string(debug_name(info.param)); });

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
