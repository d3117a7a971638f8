#include "platform/x11/x_global_shortcuts.h"

#include "base/thread_name.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; ours is base::Status

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// Xlib's per-display error hook (declared in Xlibint.h, whose min/max macros we keep out of C++).
extern "C" Bool (*XESetWireToError(Display* display, int error_number,
                                   Bool (*proc)(Display*, XErrorEvent*, void*)))(Display*, XErrorEvent*, void*);

namespace platform::x11 {
namespace {

constexpr std::chrono::seconds kRequestWait{10};
// NumLock (Mod2) and CapsLock must not keep a shortcut from firing.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kShortcutModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The errors of the facility's connection; only its own thread talks to the server.
thread_local std::vector<std::pair<unsigned long, int>>* t_errors = nullptr;

Bool record_error(Display*, XErrorEvent* error, void*) {
  if (!t_errors) return False;
  if (t_errors->size() > 64) t_errors->clear();
  t_errors->emplace_back(error->serial, error->error_code);
  return False;  // handled here: the process-wide handler never sees it
}

class XGlobalShortcuts final : public GlobalShortcuts {
 public:
  ~XGlobalShortcuts() override {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  base::Status start(const std::string& display_name, const ShortcutGrabOptions& options) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return base::err("cannot create the shortcut thread's wake-up file");
    display_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display_) return base::err("cannot open the X display");
    for (int code = 1; code < 256; ++code) XESetWireToError(display_, code, &record_error);
    if (options.detectable_auto_repeat) {
      Bool detectable = False;
      XkbSetDetectableAutoRepeat(display_, True, &detectable);
    }
    root_ = DefaultRootWindow(display_);
    thread_ = std::thread([this] { run(); });
    return base::ok_status();
  }

  bool is_registered(const GlobalShortcut& shortcut) override {
    bool found = false;
    (void)call([&]() -> base::Status {
      found = find(shortcut) != nullptr;
      return base::ok_status();
    });
    return found;
  }

  base::Status register_shortcut(const GlobalShortcut& shortcut, Callback callback) override {
    return call([&]() -> base::Status {
      if (find(shortcut)) return base::err("the shortcut is registered already");
      const KeyCode keycode = XKeysymToKeycode(display_, shortcut.keysym);
      if (keycode == 0) return base::err("no key of this keyboard makes " + global_shortcut_text(shortcut));
      errors_.clear();
      std::vector<unsigned long> serials;
      for (unsigned lock : kLockVariants) {
        serials.push_back(NextRequest(display_));
        XGrabKey(display_, keycode, shortcut.modifiers | lock, root_, False, GrabModeAsync, GrabModeAsync);
      }
      XSync(display_, False);
      int refused = 0;
      for (const auto& [serial, code] : errors_)
        if (std::find(serials.begin(), serials.end(), serial) != serials.end()) refused = code;
      errors_.clear();
      if (refused != 0) {
        ungrab(keycode, shortcut.modifiers);
        return base::err(refused == BadAccess ? global_shortcut_text(shortcut) + " is grabbed by another X client"
                                              : "X error " + std::to_string(refused) + " while grabbing " +
                                                    global_shortcut_text(shortcut));
      }
      entries_.push_back({shortcut, keycode, std::move(callback), false});
      return base::ok_status();
    });
  }

  base::Status unregister_shortcut(const GlobalShortcut& shortcut) override {
    return call([&]() -> base::Status {
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->shortcut == shortcut) {
          ungrab(it->keycode, shortcut.modifiers);
          XSync(display_, False);
          errors_.clear();
          entries_.erase(it);
          return base::ok_status();
        }
      }
      return base::err("the shortcut is not registered");
    });
  }

 private:
  struct Entry {
    GlobalShortcut shortcut;
    KeyCode keycode;
    Callback callback;
    bool held;
  };

  Entry* find(const GlobalShortcut& shortcut) {
    for (auto& entry : entries_)
      if (entry.shortcut == shortcut) return &entry;
    return nullptr;
  }

  void ungrab(KeyCode keycode, unsigned modifiers) {
    for (unsigned lock : kLockVariants) XUngrabKey(display_, keycode, modifiers | lock, root_);
  }

  // Runs `work` on the facility's thread (at once when already there) and waits for it.
  base::Status call(std::function<base::Status()> work) {
    if (std::this_thread::get_id() == thread_.get_id()) return work();
    auto task = std::make_shared<std::packaged_task<base::Status()>>(std::move(work));
    auto done = task->get_future();
    {
      std::lock_guard lock(lock_);
      if (stopping_ || stopped_) return base::err("the global-shortcut thread has ended");
      requests_.push_back(task);
    }
    wake();
    if (done.wait_for(kRequestWait) != std::future_status::ready)
      return base::err("the global-shortcut thread did not answer");
    try {
      return done.get();
    } catch (const std::future_error&) {
      return base::err("the global-shortcut thread has ended");
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

  void run() {
    base::name_this_thread("x-shortcuts");
    t_errors = &errors_;
    const int x_fd = ConnectionNumber(display_);
    while (true) {
      std::deque<std::shared_ptr<std::packaged_task<base::Status()>>> requests;
      {
        std::lock_guard lock(lock_);
        if (stopping_) break;
        requests.swap(requests_);
      }
      for (auto& request : requests) (*request)();
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress || event.type == KeyRelease) handle_key(event.xkey);
      }
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!read(wake_fd_, &count, sizeof count);
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    {
      std::lock_guard lock(lock_);
      stopped_ = true;
      requests_.clear();  // their callers learn that no answer comes
    }
    for (const auto& entry : entries_) ungrab(entry.keycode, entry.shortcut.modifiers);
    entries_.clear();
    XSync(display_, False);
    t_errors = nullptr;
    XCloseDisplay(display_);
  }

  bool key_down_now(unsigned keycode) {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return keycode < 256 && (keys[keycode / 8] >> (keycode % 8)) & 1;
  }

  // A repeat's release and press are sent together with one time stamp: a release followed so is a repeat
  // whenever it is read, also when a loaded machine reads it after the key was really let go.
  bool repeat_press_follows(const XKeyEvent& key) {
    if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    return next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time;
  }

  // A press of the grabbed combination, the repeats of a held key, then its release, which may come after the
  // modifiers were let go. A server that ignores detectable auto-repeat sends each repeat as a release and a
  // press while the key stays down: such a release is no release of the shortcut.
  void handle_key(const XKeyEvent& key) {
    const bool pressed = key.type == KeyPress;
    if (!pressed && (repeat_press_follows(key) || key_down_now(key.keycode))) return;
    for (auto& entry : entries_) {
      if (entry.keycode != key.keycode) continue;
      if (pressed) {
        if (entry.held || (key.state & kShortcutModifiers) != entry.shortcut.modifiers) continue;
        entry.held = true;
      } else {
        if (!entry.held) continue;
        entry.held = false;
      }
      // The callback may register or unregister shortcuts: work on a copy.
      auto callback = entry.callback;
      const GlobalShortcut shortcut = entry.shortcut;
      if (callback) callback(shortcut, pressed);
      return;
    }
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex lock_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::deque<std::shared_ptr<std::packaged_task<base::Status()>>> requests_;
  std::vector<std::pair<unsigned long, int>> errors_;
  std::vector<Entry> entries_;  // the facility's thread alone
};

}  // namespace

base::Result<std::shared_ptr<GlobalShortcuts>> open_global_shortcuts(const std::string& display_name,
                                                                     ShortcutGrabOptions options) {
  auto facility = std::make_shared<XGlobalShortcuts>();
  if (auto started = facility->start(display_name, options); !started) return base::err(started.error());
  return std::shared_ptr<GlobalShortcuts>(facility);
}

}  // namespace platform::x11
