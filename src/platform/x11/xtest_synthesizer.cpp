#include "platform/x11/xtest_synthesizer.h"

#include "platform/x11/x_errors.h"
#include "base/utf8.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; base::Status is meant below

#include <chrono>
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <thread>
#include <vector>

namespace platform::x11 {
namespace {

// A client reads a changed keyboard map when its notice arrives; this gives it the moment to do so.
constexpr auto kRemapSettle = std::chrono::milliseconds(20);

KeySym named_keysym(SynthKey key) {
  switch (key) {
    case SynthKey::Control:
      return XK_Control_L;
    case SynthKey::Shift:
      return XK_Shift_L;
    case SynthKey::Return:
      return XK_Return;
    case SynthKey::Meta:
      return XK_Super_L;
    case SynthKey::V:
      return XK_v;
    case SynthKey::Insert:
      return XK_Insert;
  }
  return NoSymbol;
}

class XTestSynthesizer final : public KeySynthesizer {
 public:
  XTestSynthesizer(Display* display, std::chrono::milliseconds borrowed_key_hold,
                   std::shared_ptr<base::OwnKeystrokes> own_keys)
      : display_(display), borrowed_key_hold_(borrowed_key_hold), own_keys_(std::move(own_keys)) {}
  ~XTestSynthesizer() override { close_display(display_); }

  base::Status press(SynthKey key) override { return send_named(key, true); }
  base::Status release(SynthKey key) override { return send_named(key, false); }
  base::Status click(SynthKey key) override {
    if (auto pressed = press(key); !pressed) return pressed;
    return release(key);
  }

  base::Status type_text(std::string_view text) override {
    // Stray bytes type U+FFFD each; overlong forms and surrogates go through as written.
    const auto points = base::utf8::code_points(text, base::utf8::Check::structure);
    std::vector<KeySym> syms;
    for (char32_t cp : points) syms.push_back(cp == '\n' ? XK_Return : cp == '\t' ? XK_Tab : keysym_for_code_point(cp));
    // The keys as the layout groups have them: with a second layout locked (us,ru) the letters of the first are
    // typed in the first group. A key event carries its group, so a client that handles it late still reads
    // it right. Key symbols no group has are given spare key codes, as many at a time as there are spare codes.
    const KeyTable keys = read_key_table();
    GroupLock group(display_, keys);
    std::size_t i = 0;
    while (i < syms.size()) {
      std::map<KeySym, KeyCode> remapped;
      std::size_t end = i;
      auto spares = spare_keycodes();
      for (; end < syms.size(); ++end) {
        if (keys.places.contains(syms[end]) || remapped.count(syms[end])) continue;
        if (remapped.size() == spares.size()) break;
        remapped[syms[end]] = spares[remapped.size()];
      }
      if (end == i) return base::err("no spare key code to type with");
      if (!remapped.empty()) {
        for (auto [sym, code] : remapped) {
          KeySym both[2] = {sym, sym};
          XChangeKeyboardMapping(display_, code, 2, both, 1);
        }
        XSync(display_, False);
        std::this_thread::sleep_for(kRemapSettle);
      }
      base::Status typed = base::ok_status();
      for (; i < end && typed; ++i) {
        auto found = remapped.find(syms[i]);
        if (found != remapped.end()) {
          // A borrowed key has one group, which every locked group reaches.
          typed = tap(found->second, false);
        } else {
          const KeyPlace place = keys.places.at(syms[i]);
          group.use(place.group);
          typed = tap(place.code, place.shifted);
        }
      }
      if (!remapped.empty()) {
        XSync(display_, False);
        std::this_thread::sleep_for(borrowed_key_hold_);
        for (auto [sym, code] : remapped) {
          KeySym none[2] = {NoSymbol, NoSymbol};
          XChangeKeyboardMapping(display_, code, 2, none, 1);
        }
      }
      XSync(display_, False);
      if (!typed) return typed;
    }
    group.give_back();
    return checked("typing failed");
  }

  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() override {
    Window root_return, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &rx, &ry, &wx, &wy, &mask))
      return std::nullopt;
    return std::make_pair(static_cast<std::int32_t>(rx), static_cast<std::int32_t>(ry));
  }

  // X has no query for another client's grab: a grab of our own tells, and is let go at once when it is had.
  // A shortcut's grab lasts only while its key is down, so with nothing but modifiers down there is no need to
  // ask: the probe would send the focused window a needless focus change.
  bool keyboard_grabbed_elsewhere() override {
    if (!non_modifier_key_down()) return false;
    const int grabbed =
        XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (grabbed == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return grabbed == AlreadyGrabbed || grabbed == GrabFrozen;
  }

 private:
  base::Status checked(const char* what) {
    XSync(display_, False);
    if (int code = take_error(display_); code != Success) {
      char text[128] = {};
      XGetErrorText(display_, code, text, sizeof text);
      return base::err(std::string(what) + ": " + text);
    }
    return base::ok_status();
  }

  // A modifier the user holds already is neither pressed nor released: the server keeps one state per key
  // for every source, so our release would end the user's hold, for the focused application and for a
  // shortcut held with that modifier alike.
  base::Status send_named(SynthKey key, bool down) {
    KeyCode code = XKeysymToKeycode(display_, named_keysym(key));
    if (code == 0) return base::err(std::string("the keyboard has no ") + key_name(key) + " key");
    if (down && is_modifier(key) && modifier_held(named_keysym(key))) {
      left_alone_.insert(key);
      return base::ok_status();
    }
    if (!down && left_alone_.erase(key) > 0) return base::ok_status();
    if (!fake(code, down)) return base::err(std::string("XTest refused the ") + key_name(key) + " key event");
    return checked("key event failed");
  }

  struct KeyPlace {
    KeyCode code;
    bool shifted;
    int group;  // the effective layout group it is typed in
  };
  struct KeyTable {
    std::unordered_map<KeySym, KeyPlace> places;
    int active_group = 0;  // effective, as keys are read now
    int locked_group = 0;  // the user's locked group, given back after typing
    int group_count = 1;
  };

  // Locks the layout group a key is typed in for as long as needed, and the user's group again at the end
  // (also when typing stops early).
  class GroupLock {
   public:
    GroupLock(Display* display, const KeyTable& keys) : display_(display), keys_(keys), current_(keys.active_group) {}
    ~GroupLock() { give_back(); }
    GroupLock(const GroupLock&) = delete;
    GroupLock& operator=(const GroupLock&) = delete;

    void use(int group) {
      if (group == current_) return;
      // The effective group is the locked one plus what a held or latched key adds; only the lock is ours.
      const int added = keys_.active_group - keys_.locked_group;
      const int n = keys_.group_count;
      XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(((group - added) % n + n) % n));
      current_ = group;
      changed_ = true;
    }
    void give_back() {
      if (!changed_) return;
      XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(keys_.locked_group));
      XSync(display_, False);
      current_ = keys_.active_group;
      changed_ = false;
    }

   private:
    Display* display_;
    const KeyTable& keys_;
    int current_;
    bool changed_ = false;
  };

  // Where each key symbol is, plain or shifted: in the layout group active now where it has a key there, else
  // in another group that has one. A key with fewer groups than the active one takes the group the server
  // would wrap it to.
  KeyTable read_key_table() {
    KeyTable table;
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
      table.active_group = state.group;
      table.locked_group = state.locked_group;
    }
    XkbDescPtr desc = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!desc) return table;
    for (int code = desc->min_key_code; code <= desc->max_key_code; ++code)
      table.group_count = std::max<int>(table.group_count, XkbKeyNumGroups(desc, code));
    std::unordered_map<KeySym, KeyPlace> elsewhere;
    for (int code = desc->max_key_code; code >= desc->min_key_code; --code) {
      const int groups = XkbKeyNumGroups(desc, code);
      if (groups == 0) continue;
      const int effective = table.active_group < groups ? table.active_group : table.active_group % groups;
      for (int group = table.group_count - 1; group >= 0; --group) {
        if (group != table.active_group && (group >= groups || group == effective)) continue;
        auto& into = group == table.active_group ? table.places : elsewhere;
        const int read = group == table.active_group ? effective : group;
        const int levels = XkbKeyGroupWidth(desc, code, read);
        for (int level = std::min(levels, 2) - 1; level >= 0; --level) {
          const KeySym sym = XkbKeySymEntry(desc, code, level, read);
          // The lowest key code and the plain level win, as the keyboard's own keys come first.
          if (sym != NoSymbol) into[sym] = KeyPlace{static_cast<KeyCode>(code), level == 1, group};
        }
      }
    }
    for (auto& [sym, place] : elsewhere) table.places.emplace(sym, place);
    XkbFreeKeyboard(desc, 0, True);
    return table;
  }

  bool fake(KeyCode code, bool down) {
    if (own_keys_) own_keys_->note(code, down);
    return XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) != 0;
  }

  static bool is_modifier(SynthKey key) {
    return key == SynthKey::Control || key == SynthKey::Shift || key == SynthKey::Meta;
  }

  // Whether a key other than a modifier is down, for any source.
  bool non_modifier_key_down() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    XModifierKeymap* modifiers = XGetModifierMapping(display_);
    std::set<KeyCode> modifier_codes;
    if (modifiers) {
      for (int i = 0; i < 8 * modifiers->max_keypermod; ++i)
        if (modifiers->modifiermap[i] != 0) modifier_codes.insert(modifiers->modifiermap[i]);
      XFreeModifiermap(modifiers);
    }
    for (int code = 8; code < 256; ++code) {
      const bool down = (keys[code / 8] >> (code % 8)) & 1;
      if (down && !modifier_codes.contains(static_cast<KeyCode>(code))) return true;
    }
    return false;
  }

  // Whether keys held now set every modifier bit that `sym` sets.
  bool modifier_held(KeySym sym) {
    const unsigned mask = XkbKeysymToModifiers(display_, sym);
    XkbStateRec state{};
    if (mask == 0 || XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return false;
    return (state.base_mods & mask) == mask;
  }

  base::Status tap(KeyCode code, bool shifted) {
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    const bool add_shift = shifted && shift && !modifier_held(XK_Shift_L);
    if (add_shift) fake(shift, true);
    bool ok = fake(code, true) && fake(code, false);
    if (add_shift) fake(shift, false);
    XFlush(display_);
    return ok ? base::ok_status() : base::err("XTest refused a key event");
  }

  // Key codes with no symbol at all, highest first (the low ones are where keyboards put real keys).
  std::vector<KeyCode> spare_keycodes() {
    int min = 0, max = 0;
    XDisplayKeycodes(display_, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeyCode> out;
    if (!map) return out;
    for (int code = max; code >= min; --code) {
      bool empty = true;
      for (int k = 0; k < per; ++k) empty = empty && map[(code - min) * per + k] == NoSymbol;
      if (empty) out.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    return out;
  }

  Display* display_;
  std::chrono::milliseconds borrowed_key_hold_;
  std::shared_ptr<base::OwnKeystrokes> own_keys_;
  std::set<SynthKey> left_alone_;  // held by the user when we were to press them
};

}  // namespace

unsigned long keysym_for_code_point(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000UL | cp;
}

base::Result<std::unique_ptr<KeySynthesizer>> open_xtest_synthesizer(const std::optional<std::string>& display,
                                                                     std::chrono::milliseconds borrowed_key_hold,
                                                                     std::shared_ptr<base::OwnKeystrokes> own_keys) {
  Display* connection = open_display(display ? display->c_str() : nullptr);
  if (!connection) return base::err("cannot open the X display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection, &event_base, &error_base, &major, &minor)) {
    close_display(connection);
    return base::err("the X server has no XTest extension");
  }
  return std::unique_ptr<KeySynthesizer>(new XTestSynthesizer(connection, borrowed_key_hold, std::move(own_keys)));
}

}  // namespace platform::x11
