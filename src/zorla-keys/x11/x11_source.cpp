#include "zorla-keys/x11/x11_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread_name.h"
#include "zorla-keys/listener_state.h"
#include "zorla-keys/x11/grab_table.h"
#include "zorla-keys/x11/keyboard_map.h"

// After our headers, and without its Status macro: ours is base::Status.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace zorla_keys::x11 {

namespace {

constexpr int kLoopWaitMs = 10;
constexpr auto kClaimWait = std::chrono::seconds(2);

void mark_connection_lost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

struct ClaimRequest {
  bool claim;
  Hotkey hotkey;
  std::promise<Status> done;
};

class X11Source final : public ListenerSource, public GrabClaimer {
 public:
  X11Source(std::shared_ptr<Channel<KeyEvent>> channel, std::shared_ptr<BlockSet> blocked, SourceOptions options)
      : channel_(std::move(channel)),
        blocked_(std::move(blocked)),
        options_(options),
        state_([this](const KeyEvent& event) { channel_->send(event); }, blocked_),
        own_keys_(options.own_keys ? options.own_keys->watch() : nullptr),
        wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~X11Source() override {
    if (blocked_) blocked_->detach(this);
    running_ = false;
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  Status start() {
    if (wake_fd_ < 0) return hotkey_error(HotkeyErrorKind::Platform, "cannot create the listener's wake-up file");
    std::promise<Status> started;
    std::future<Status> result = started.get_future();
    // The thread owns the promise: it may still be inside set_value when this function has returned.
    thread_ = std::thread([this, promise = std::move(started)]() mutable { run(promise); });
    Status status = result.get();
    if (!status) {
      thread_.join();
      return status;
    }
    if (blocked_) blocked_->attach(this);
    return ok_status();
  }

  Status claim(const Hotkey& hotkey) override { return request(true, hotkey); }
  void release(const Hotkey& hotkey) override { (void)request(false, hotkey); }

 private:
  Status request(bool claim, const Hotkey& hotkey) {
    ClaimRequest request{claim, hotkey, {}};
    std::future<Status> done = request.done.get_future();
    {
      std::lock_guard lock(requests_mutex_);
      // Once the thread has ended there is nothing to grab; the hotkey simply never fires.
      if (stopped_) return ok_status();
      requests_.push_back(std::move(request));
    }
    wake();
    if (done.wait_for(kClaimWait) != std::future_status::ready) return hotkey_error(HotkeyErrorKind::Timeout);
    return done.get();
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

  // ---- thread ----

  void run(std::promise<Status>& started) {
    base::name_this_thread("key-listener");
    Status opened = open_display();
    if (!opened) {
      grabs_.reset();
      if (display_) XCloseDisplay(display_);
      started.set_value(opened);
      return;
    }
    for (const Hotkey& hotkey : blocked_ ? blocked_->snapshot() : std::unordered_set<Hotkey>{}) {
      if (Status claimed = grabs_->claim(hotkey, map_); !claimed) {
        base::log::get("zorla_keys::x11")->warn("{}", claimed.error());
      }
    }
    started.set_value(ok_status());
    loop();
    shut_down();
  }

  Status open_display() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return hotkey_error(HotkeyErrorKind::Platform, "cannot open the X display");
    XSetIOErrorExitHandler(display_, &mark_connection_lost, &connection_lost_);
    route_errors_to_this_thread(display_);
    int event_base = 0, error_base = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event_base, &error_base) ||
        XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
      return hotkey_error(HotkeyErrorKind::Platform, "the X server lacks XInput 2.1");
    }
    int xtest_event = 0, xtest_error = 0;
    has_xtest_ = XTestQueryExtension(display_, &xtest_event, &xtest_error, &major, &minor);
    int xkb_opcode = 0, xkb_error = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &xkb_opcode, &xkb_event_, &xkb_error, &major, &minor)) {
      return hotkey_error(HotkeyErrorKind::Platform, "the X server lacks XKB");
    }
    root_ = DefaultRootWindow(display_);
    grabs_.emplace(display_, root_);
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XISetMask(mask_bits, XI_RawButtonPress);
    XISetMask(mask_bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof mask_bits, mask_bits};
    XISelectEvents(display_, root_, &mask, 1);
    find_xtest_keyboards();
    // A held key then repeats as presses alone. Servers that ignore the request send release/press pairs,
    // which handle_grabbed_key tells from a real release.
    if (options_.detectable_auto_repeat) {
      Bool detectable = False;
      XkbSetDetectableAutoRepeat(display_, True, &detectable);
    }
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    read_keyboard_map();
    XSync(display_, False);
    if (connection_lost_) return hotkey_error(HotkeyErrorKind::Platform, "the X connection was lost");
    state_.resync(held_modifiers().value_or(Modifiers()));
    return ok_status();
  }

  void read_keyboard_map() {
    int min_keycode = 0, max_keycode = 0;
    XDisplayKeycodes(display_, &min_keycode, &max_keycode);
    std::vector<KeycodeSymbols> keys;
    XkbDescPtr desc = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (desc && XkbGetNames(display_, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
      for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
        const char* name = desc->names->keys[keycode].name;
        keys.push_back({static_cast<unsigned>(keycode), std::string(name, strnlen(name, XkbKeyNameLength)),
                        XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0),
                        XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 1)});
      }
    }
    if (desc) XkbFreeKeyboard(desc, 0, True);
    std::array<std::vector<unsigned>, 8> modifier_map;
    if (XModifierKeymap* modmap = XGetModifierMapping(display_)) {
      for (int bit = 0; bit < 8; ++bit) {
        for (int i = 0; i < modmap->max_keypermod; ++i) {
          const KeyCode keycode = modmap->modifiermap[bit * modmap->max_keypermod + i];
          if (keycode != 0) modifier_map[bit].push_back(keycode);
        }
      }
      XFreeModifiermap(modmap);
    }
    map_ = KeyboardMap(keys, modifier_map, static_cast<unsigned>(min_keycode), static_cast<unsigned>(max_keycode));
  }

  // The program's own keys come through XTest; so may the user's (xdotool), which the noted keys tell apart.
  void find_xtest_keyboards() {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
      if (devices[i].use == XISlaveKeyboard && devices[i].name && std::strstr(devices[i].name, "XTEST"))
        xtest_keyboards_.insert(devices[i].deviceid);
    }
    if (devices) XIFreeDeviceInfo(devices);
  }

  bool own_key(int source, unsigned keycode, bool down) {
    return own_keys_ && xtest_keyboards_.contains(source) && own_keys_->take(keycode, down);
  }

  bool key_down_now(unsigned keycode) {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return keycode < 256 && (keys[keycode / 8] >> (keycode % 8)) & 1;
  }

  // The modifier sides held now; nothing when events that the answer already includes still wait in our queue
  // (the answer would then be ahead of the event in hand).
  std::optional<Modifiers> held_modifiers() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    if (QLength(display_) > 0 || connection_lost_) return std::nullopt;
    return map_.held_sides(std::span<const char, 32>(keys, 32));
  }

  void loop() {
    const int x_fd = ConnectionNumber(display_);
    while (running_ && !connection_lost_) {
      serve_requests();
      while (!connection_lost_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      if (connection_lost_) break;
      XFlush(display_);
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      poll(fds, 2, kLoopWaitMs);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!read(wake_fd_, &count, sizeof count);
      }
    }
  }

  void shut_down() {
    {
      std::lock_guard lock(requests_mutex_);
      stopped_ = true;
      for (ClaimRequest& request : requests_) request.done.set_value(ok_status());
      requests_.clear();
    }
    if (!connection_lost_) {
      XUngrabKey(display_, AnyKey, AnyModifier, root_);
      XUngrabButton(display_, AnyButton, AnyModifier, root_);
      XAllowEvents(display_, AsyncBoth, CurrentTime);
      XUngrabKeyboard(display_, CurrentTime);
      XUngrabPointer(display_, CurrentTime);
      XSync(display_, False);
    }
    grabs_.reset();
    XCloseDisplay(display_);
    channel_->close_sender();
  }

  void serve_requests() {
    std::deque<ClaimRequest> requests;
    {
      std::lock_guard lock(requests_mutex_);
      requests.swap(requests_);
    }
    for (ClaimRequest& request : requests) {
      if (request.claim) {
        request.done.set_value(grabs_->claim(request.hotkey, map_));
      } else {
        grabs_->release(request.hotkey);
        request.done.set_value(ok_status());
      }
    }
  }

  // After a keymap change the same hotkeys may need other keycodes or modifier bits.
  void remap() {
    read_keyboard_map();
    grabs_->remap(map_);
  }

  // ---- events ----

  void handle(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
      if (XGetEventData(display_, &event.xcookie)) {
        handle_raw(*static_cast<XIRawEvent*>(event.xcookie.data));
        XFreeEventData(display_, &event.xcookie);
      }
    } else if (event.type == KeyPress || event.type == KeyRelease) {
      handle_grabbed_key(event.xkey);
    } else if (event.type == ButtonPress || event.type == ButtonRelease) {
      handle_grabbed_button(event.xbutton);
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      remap();
    } else if (event.type == xkb_event_ && reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbMapNotify) {
      remap();
    }
  }

  Decision feed_key(unsigned keycode, bool down) {
    const KeycodeRole role = map_.role(keycode);
    if (role.modifier) return state_.modifier_key(*role.modifier, down);
    return state_.key(role.key, down, held_modifiers());
  }

  // Raw events arrive for every key and button except while one of our own grabs holds the device: then the
  // grab hands us the events themselves (below).
  void handle_raw(const XIRawEvent& raw) {
    const bool down = raw.evtype == XI_RawKeyPress || raw.evtype == XI_RawButtonPress;
    if (raw.evtype == XI_RawKeyPress || raw.evtype == XI_RawKeyRelease) {
      const auto keycode = static_cast<unsigned>(raw.detail);
      if (keycode == map_.spare_keycode()) return;  // our own menu mask
      // Raw events come only while no grab of ours holds the keyboard: a grab that ended unseen is over.
      if (!down && keyboard_grab_key_ == keycode) {
        keyboard_grab_key_.reset();
        hotkey_hold_ = false;
      }
      // Our own key is no part of the user's keys; should it start a grab, the grab hands it on.
      if (own_key(raw.sourceid, keycode, down)) {
        if (down) last_key_press_ = {keycode, Decision{}};
        return;
      }
      const Decision decision = feed_key(keycode, down);
      if (down) last_key_press_ = {keycode, decision};
    } else if (raw.evtype == XI_RawButtonPress || raw.evtype == XI_RawButtonRelease) {
      const auto button = static_cast<unsigned>(raw.detail);
      const std::optional<Key> key = key_for_button(button);
      const Decision decision = key ? state_.mouse_button(*key, down, held_modifiers()) : Decision{};
      if (down) last_button_press_ = {button, decision};
    }
  }

  // The keyboard is frozen until we answer: swallow (and keep watching each further event of the grab), or
  // replay the event to the focused window, which ends the grab. The press that starts a grab was already seen
  // as a raw event and decided then. A grab whose key was swallowed as a hotkey swallows every further event
  // until that key's release: replaying one (say, Ctrl let go first) would end the grab, and the key's
  // repeats and release would reach the focused window.
  void handle_grabbed_key(const XKeyEvent& event) {
    const bool down = event.type == KeyPress;
    // Auto-repeat as a release/press pair: the key is still down, so the release is neither the hotkey's
    // release nor the end of the grab's hold.
    if (!down && keyboard_grab_key_ == event.keycode && key_down_now(event.keycode)) {
      XAllowEvents(display_, SyncKeyboard, CurrentTime);
      return;
    }
    Decision decision;
    if (!keyboard_grab_key_) {
      keyboard_grab_key_ = event.keycode;
      if (last_key_press_ && last_key_press_->first == event.keycode) decision = last_key_press_->second;
      hotkey_hold_ = decision.swallow && !map_.role(event.keycode).modifier;
    } else if (event.keycode == map_.spare_keycode()) {
      decision.swallow = true;
    } else if (own_keys_ && own_keys_->take(event.keycode, down)) {
      // Our own key leaves the user's modifiers and hotkey as they are. A paste waits while a grab holds the
      // keyboard, so only one already sending keys when the user pressed the hotkey meets the grab. Handing
      // its key on would end the grab, and the held key's repeats would follow it.
      decision.swallow = hotkey_hold_;
    } else {
      decision = feed_key(event.keycode, down);
      decision.swallow = decision.swallow || hotkey_hold_;
    }
    last_key_press_.reset();
    const bool grab_ends = !down && event.keycode == keyboard_grab_key_;
    XAllowEvents(display_, !decision.swallow ? ReplayKeyboard : grab_ends ? AsyncKeyboard : SyncKeyboard, CurrentTime);
    if (!decision.swallow || grab_ends) {
      keyboard_grab_key_.reset();
      hotkey_hold_ = false;
    }
    note_menu_mask(decision);
  }

  void handle_grabbed_button(const XButtonEvent& event) {
    const bool down = event.type == ButtonPress;
    Decision decision;
    if (!pointer_grabbed_) {
      pointer_grabbed_ = true;
      if (last_button_press_ && last_button_press_->first == event.button) decision = last_button_press_->second;
    } else if (const std::optional<Key> key = key_for_button(event.button)) {
      decision = state_.mouse_button(*key, down, held_modifiers());
    }
    last_button_press_.reset();
    const unsigned button_bit = event.button >= 1 && event.button <= 5 ? Button1Mask << (event.button - 1) : 0;
    const bool grab_ends = !down && ((event.state & 0x1F00u) & ~button_bit) == 0;
    XAllowEvents(display_, !decision.swallow ? ReplayPointer : grab_ends ? AsyncPointer : SyncPointer, CurrentTime);
    if (!decision.swallow || grab_ends) pointer_grabbed_ = false;
    note_menu_mask(decision);
  }

  // The mask must reach the focused window, so it waits while our keyboard grab would catch it.
  void note_menu_mask(const Decision& decision) {
    mask_pending_ = mask_pending_ || decision.inject;
    if (!mask_pending_ || keyboard_grab_key_) return;
    mask_pending_ = false;
    inject_menu_mask();
  }

  void inject_menu_mask() {
    const std::optional<unsigned> keycode = map_.spare_keycode();
    if (!has_xtest_ || !keycode || !XTestFakeKeyEvent(display_, *keycode, True, CurrentTime) ||
        !XTestFakeKeyEvent(display_, *keycode, False, CurrentTime)) {
      base::log::get("zorla_keys::x11")->warn("menu mask injection failed");
    }
  }

  std::shared_ptr<Channel<KeyEvent>> channel_;
  std::shared_ptr<BlockSet> blocked_;
  SourceOptions options_;
  ListenerState state_;
  std::shared_ptr<base::OwnKeystrokes::Watch> own_keys_;
  int wake_fd_;
  std::thread thread_;
  std::atomic<bool> running_{true};

  std::mutex requests_mutex_;
  std::deque<ClaimRequest> requests_;
  bool stopped_ = false;

  // Owned by the thread.
  Display* display_ = nullptr;
  Window root_ = 0;
  int xi_opcode_ = 0;
  int xkb_event_ = 0;
  bool has_xtest_ = false;
  std::set<int> xtest_keyboards_;
  std::atomic<bool> connection_lost_{false};
  KeyboardMap map_;
  std::optional<GrabTable> grabs_;
  std::optional<unsigned> keyboard_grab_key_;
  bool hotkey_hold_ = false;  // the grab's key was swallowed as a hotkey and is still down
  bool pointer_grabbed_ = false;
  bool mask_pending_ = false;
  std::optional<std::pair<unsigned, Decision>> last_key_press_;
  std::optional<std::pair<unsigned, Decision>> last_button_press_;
};

}  // namespace

Result<std::unique_ptr<ListenerSource>> start_x11_source(std::shared_ptr<Channel<KeyEvent>> channel,
                                                         std::shared_ptr<BlockSet> blocked, SourceOptions options) {
  auto source = std::make_unique<X11Source>(std::move(channel), std::move(blocked), options);
  Status started = source->start();
  if (!started) return started.failure();
  return std::unique_ptr<ListenerSource>(std::move(source));
}

}  // namespace zorla_keys::x11

namespace zorla_keys {

Result<KeyListener> KeyListener::create() { return with_block_set(nullptr); }

Result<KeyListener> KeyListener::with_block_set(std::shared_ptr<BlockSet> blocked,
                                                std::shared_ptr<base::OwnKeystrokes> own_keys) {
  auto channel = std::make_shared<Channel<KeyEvent>>();
  x11::SourceOptions options;
  options.own_keys = std::move(own_keys);
  auto source = x11::start_x11_source(channel, std::move(blocked), options);
  if (!source) return source.failure();
  return KeyListener(channel, std::move(source).value());
}

}  // namespace zorla_keys
