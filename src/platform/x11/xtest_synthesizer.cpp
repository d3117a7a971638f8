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
  explicit XTestSynthesizer(Display* display) : display_(display) {}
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
    // The keys as the active layout group has them: with a second layout locked (us,ru) the letters of the
    // first are elsewhere or absent. Key symbols without a key there are given spare key codes, as many at a
    // time as there are spare codes.
    const KeyTable keys = read_key_table();
    std::size_t i = 0;
    while (i < syms.size()) {
      std::map<KeySym, KeyCode> remapped;
      std::size_t end = i;
      auto spares = spare_keycodes();
      for (; end < syms.size(); ++end) {
        if (keys.contains(syms[end]) || remapped.count(syms[end])) continue;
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
          typed = tap(found->second, false);
        } else {
          const KeyPlace place = keys.at(syms[i]);
          typed = tap(place.code, place.shifted);
        }
      }
      if (!remapped.empty()) {
        XSync(display_, False);
        std::this_thread::sleep_for(kRemapSettle);
        for (auto [sym, code] : remapped) {
          KeySym none[2] = {NoSymbol, NoSymbol};
          XChangeKeyboardMapping(display_, code, 2, none, 1);
        }
      }
      XSync(display_, False);
      if (!typed) return typed;
    }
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

  base::Status send_named(SynthKey key, bool down) {
    KeyCode code = XKeysymToKeycode(display_, named_keysym(key));
    if (code == 0) return base::err(std::string("the keyboard has no ") + key_name(key) + " key");
    if (!XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime))
      return base::err(std::string("XTest refused the ") + key_name(key) + " key event");
    return checked("key event failed");
  }

  struct KeyPlace {
    KeyCode code;
    bool shifted;
  };
  using KeyTable = std::unordered_map<KeySym, KeyPlace>;

  // Where each key symbol is, plain or shifted, in the layout group active now. A key with fewer groups than
  // that takes the group the server would wrap it to.
  KeyTable read_key_table() {
    KeyTable table;
    XkbStateRec state{};
    const int group = XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    XkbDescPtr desc = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!desc) return table;
    for (int code = desc->max_key_code; code >= desc->min_key_code; --code) {
      const int groups = XkbKeyNumGroups(desc, code);
      if (groups == 0) continue;
      const int effective = group < groups ? group : group % groups;
      const int levels = XkbKeyGroupWidth(desc, code, effective);
      for (int level = std::min(levels, 2) - 1; level >= 0; --level) {
        const KeySym sym = XkbKeySymEntry(desc, code, level, effective);
        // The lowest key code and the plain level win, as the keyboard's own keys come first.
        if (sym != NoSymbol) table[sym] = KeyPlace{static_cast<KeyCode>(code), level == 1};
      }
    }
    XkbFreeKeyboard(desc, 0, True);
    return table;
  }

  base::Status tap(KeyCode code, bool shifted) {
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    if (shifted && shift) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    bool ok =
        XTestFakeKeyEvent(display_, code, True, CurrentTime) && XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shifted && shift) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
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
};

}  // namespace

unsigned long keysym_for_code_point(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000UL | cp;
}

base::Result<std::unique_ptr<KeySynthesizer>> open_xtest_synthesizer(const std::optional<std::string>& display) {
  Display* connection = open_display(display ? display->c_str() : nullptr);
  if (!connection) return base::err("cannot open the X display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection, &event_base, &error_base, &major, &minor)) {
    close_display(connection);
    return base::err("the X server has no XTest extension");
  }
  return std::unique_ptr<KeySynthesizer>(new XTestSynthesizer(connection));
}

}  // namespace platform::x11
