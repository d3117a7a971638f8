// Pastes and types into a small X window of the test's own, which has the keyboard focus, and reads the
// text back from that window. Runs under the private Xvfb of paste_session.sh.
#include "dictation/environment.h"
#include "dictation/paste.h"
#include "platform/x11/x_clipboard.h"
#include "platform/x11/xtest_synthesizer.h"
#include "settings/settings_access.h"
#include "shellkit/app_state.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "x_request_recorder.h"  // before Status goes: RECORD's header uses it
#undef Status

#include "x_display_required.h"
#include "xterm_cat.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velmar::dictation::InputSynthesizerState;

std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// A focused window that keeps what is typed into it and, on Ctrl+V or Shift+Insert, asks for the
// clipboard and keeps what it gets, as a text field would.
class TestWindow {
 public:
  TestWindow() {
    display_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 300, 100, 0, 0, 0xFFFFFF);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    for (XEvent e;;) {
      XNextEvent(display_, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~TestWindow() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }

  // Waits (at most 10 s) until the window holds `expected`; answers what it holds.
  std::string wait_for(const std::string& expected) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 10s, [&] { return text_ == expected; });
    return text_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    text_.clear();
  }

 private:
  void run() {
    while (!stop_) {
      if (!XPending(display_)) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, 50);
        continue;
      }
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (e.type == KeyPress) on_key(e.xkey);
      if (e.type == SelectionNotify && e.xselection.property != None) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, e.xselection.property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                           &items, &after, &data);
        if (data) append(std::string(reinterpret_cast<char*>(data), items));
        if (data) XFree(data);
      }
    }
  }

  void on_key(XKeyEvent& key) {
    KeySym sym = XLookupKeysym(&key, (key.state & ShiftMask) ? 1 : 0);
    if (sym == NoSymbol && (key.state & ShiftMask)) sym = XLookupKeysym(&key, 0);
    bool control = key.state & ControlMask, shift = key.state & ShiftMask;
    if ((control && (sym == XK_v || sym == XK_V)) || (shift && sym == XK_Insert)) {
      XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                        XInternAtom(display_, "UTF8_STRING", False), XInternAtom(display_, "PASTED", False), window_,
                        key.time);
      XFlush(display_);
      return;
    }
    if (control) return;
    if (sym == XK_Return) return append("\n");
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return append(utf8(static_cast<char32_t>(sym)));
    if ((sym & 0xFF000000) == 0x01000000) append(utf8(static_cast<char32_t>(sym & 0x00FFFFFF)));
  }

  void append(const std::string& more) {
    std::lock_guard guard(lock_);
    text_ += more;
    changed_.notify_all();
  }

  Display* display_;
  Window window_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::string text_;
};

class PasteX11Test : public ::testing::Test {
 protected:
  PasteX11Test() {
    state.manage(store);
    auto env = std::make_shared<velmar::dictation::DictationEnvironment>();
    env->sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    state.manage(env);
    auto synth = std::make_shared<InputSynthesizerState>();
    // Borrowed keys keep their symbols until even a test window on a loaded machine has read them.
    synth->synthesizer = platform::x11::open_xtest_synthesizer(std::nullopt, 3s).value();
    state.manage(synth);
    clipboard = std::shared_ptr<platform::x11::XClipboard>(platform::x11::XClipboard::open().value());
    state.manage(std::shared_ptr<platform::Clipboard>(clipboard));
  }
  void use(velmar::settings::PasteMethod method) {
    ASSERT_TRUE(velmar::settings::update_settings(*store, [&](velmar::settings::AppSettings& s) {
      s.paste_method = method;
      s.paste_delay_ms = 20;
    }));
  }
  // What another program offers on the clipboard, read by a third party after the paste.
  static platform::ClipboardSnapshot read_back() {
    auto reader = platform::x11::XClipboard::open().value();
    auto snapshot = reader->read();
    return snapshot ? snapshot.value() : platform::ClipboardSnapshot{};
  }

  test_support::TempDir dir;
  std::shared_ptr<velmar::settings::SettingsStore> store =
      std::make_shared<velmar::settings::SettingsStore>(velmar::settings::SettingsStore::Options{
          dir.path() / "data", dir.path() / "settings.key", std::chrono::hours(1)});
  shellkit::AppState state;
  std::shared_ptr<platform::x11::XClipboard> clipboard;
  TestWindow window;
};

TEST_F(PasteX11Test, CtrlVPastesIntoTheFocusedWindowAndGivesTheClipboardBack) {
  // Another program owns the clipboard with a picture and a text.
  auto other = platform::x11::XClipboard::open().value();
  platform::ClipboardSnapshot earlier = platform::x11::text_snapshot("earlier text");
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  earlier.items.push_back({"image/png", "image/png", 8, png, png.size()});
  ASSERT_TRUE(other->restore(earlier));

  use(velmar::settings::PasteMethod::CtrlV);
  ASSERT_TRUE(velmar::dictation::paste_transcript("Hello, мир!", state));
  EXPECT_EQ(window.wait_for("Hello, мир!"), "Hello, мир!");

  auto after = read_back();
  EXPECT_EQ(after.text(), "earlier text");
  bool picture_kept = false;
  for (const auto& item : after.items) picture_kept = picture_kept || (item.target == "image/png" && item.data == png);
  EXPECT_TRUE(picture_kept);
}

TEST_F(PasteX11Test, ShiftInsertToo) {
  use(velmar::settings::PasteMethod::ShiftInsert);
  ASSERT_TRUE(velmar::dictation::paste_transcript("second line", state));
  EXPECT_EQ(window.wait_for("second line"), "second line");
  EXPECT_EQ(read_back().text(), "");  // nothing was on the clipboard before: an empty text now
}

TEST_F(PasteX11Test, DirectTypingReachesCharactersTheKeyboardLacksAndGivesTheKeysBack) {
  use(velmar::settings::PasteMethod::Direct);
  const std::string text = "Grüße, привет! A1";
  ASSERT_TRUE(velmar::dictation::paste_transcript(text, state));
  EXPECT_EQ(window.wait_for(text), text);
  Display* d = XOpenDisplay(nullptr);
  EXPECT_EQ(XKeysymToKeycode(d, 0x0100043F), 0);  // the key borrowed for "п" has no symbol again
  XCloseDisplay(d);
}

// The second layout group locked, as a user with "us,ru" who last wrote Russian has it; the first layout
// alone again afterwards.
class SecondLayoutLocked {
 public:
  SecondLayoutLocked() : display_(XOpenDisplay(nullptr)) {
    ok_ = std::system("setxkbmap -layout us,ru") == 0 && XkbLockGroup(display_, XkbUseCoreKbd, 1);
    XSync(display_, False);
    XkbStateRec state{};
    ok_ = ok_ && XkbGetState(display_, XkbUseCoreKbd, &state) == Success && state.group == 1;
  }
  ~SecondLayoutLocked() {
    XkbLockGroup(display_, XkbUseCoreKbd, 0);
    XSync(display_, False);
    (void)!std::system("setxkbmap -layout us");
    XCloseDisplay(display_);
  }
  bool ok() const { return ok_; }

 private:
  Display* display_;
  bool ok_ = false;
};

TEST_F(PasteX11Test, DirectTypingWritesTheTextWhateverLayoutGroupIsActive) {
  if (!XtermCat::installed() || std::system("command -v setxkbmap >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xterm or setxkbmap is not installed (scripts/bootstrap installs them)";
  SecondLayoutLocked russian;
  ASSERT_TRUE(russian.ok()) << "the second layout group could not be locked";
  XtermCat terminal(dir.path() / "typed.txt");
  ASSERT_TRUE(terminal.ready()) << "xterm did not come up";
  use(velmar::settings::PasteMethod::Direct);
  {
    // The first group's letters are typed in that group, not through borrowed keys: a busy client reads the
    // group from the key event itself, while a borrowed key it reads only after the key is given back types
    // nothing.
    XRequestRecorder keymap_changes(X_ChangeKeyboardMapping);
    ASSERT_TRUE(velmar::dictation::paste_transcript("hello, World 42\n", state));
    EXPECT_EQ(keymap_changes.stop(), 0);
  }
  EXPECT_EQ(terminal.wait_for("hello, World 42\n"), "hello, World 42\n");
  Display* d = XOpenDisplay(nullptr);
  XkbStateRec after{};
  ASSERT_EQ(XkbGetState(d, XkbUseCoreKbd, &after), Success);
  EXPECT_EQ(after.locked_group, 1) << "the user's layout group is locked again";
  XCloseDisplay(d);
}

// An owner that serves a large text in pieces (the INCR transfer), as GTK programs do from about 256 KB on:
// the paste gives the whole text back.
TEST_F(PasteX11Test, ALargeClipboardTextServedInPiecesComesBack) {
  if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  std::string large;
  for (int line = 0; large.size() < (4u << 20); ++line) large += "line " + std::to_string(line) + " of a long text\n";
  const auto file = dir.path() / "large.txt";
  std::ofstream(file, std::ios::binary) << large;
  Display* d = XOpenDisplay(nullptr);
  const Atom clipboard_atom = XInternAtom(d, "CLIPBOARD", False);
  const Window before = XGetSelectionOwner(d, clipboard_atom);
  // xclip serves the clipboard from the background until another program takes it.
  ASSERT_EQ(std::system(("xclip -selection clipboard -i < '" + file.string() + "'").c_str()), 0);
  for (int i = 0; i < 200 && XGetSelectionOwner(d, clipboard_atom) == before; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_NE(XGetSelectionOwner(d, clipboard_atom), before) << "xclip did not take the clipboard";
  XCloseDisplay(d);

  use(velmar::settings::PasteMethod::CtrlV);
  ASSERT_TRUE(velmar::dictation::paste_transcript("short", state));
  EXPECT_EQ(window.wait_for("short"), "short");
  const auto after = read_back().text();
  ASSERT_TRUE(after.has_value()) << "the clipboard holds no text after the paste";
  EXPECT_EQ(after->size(), large.size());
  EXPECT_TRUE(*after == large) << "the large text came back changed";
}

}  // namespace
