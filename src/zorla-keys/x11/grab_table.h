#pragma once
// The passive grabs of one X connection: which hotkey holds which grab, shared grabs counted, and the errors
// (BadAccess: another client holds the combination) that make one hotkey's claim fail. Used on the listener's
// thread only.
#include <map>
#include <unordered_map>
#include <vector>

#include "zorla-keys/x11/keyboard_map.h"

struct _XDisplay;  // Xlib's Display, whose header is kept out of ours (its Status macro)

namespace zorla_keys::x11 {

using Display = ::_XDisplay;

struct XErrorRecord {
  unsigned long serial;
  int code;
};

// Sends every X error of `display` to the calling thread's grab table instead of the process-wide handler,
// which another toolkit in the process may own.
void route_errors_to_this_thread(Display* display);

class GrabTable {
 public:
  // Collects the errors routed to the constructing thread while it lives.
  GrabTable(Display* display, unsigned long root_window);
  ~GrabTable();
  GrabTable(const GrabTable&) = delete;
  GrabTable& operator=(const GrabTable&) = delete;

  // Takes the grabs the hotkey needs; one refused fails it and gives back the ones it just took.
  Status claim(const Hotkey& hotkey, const KeyboardMap& map);
  void release(const Hotkey& hotkey);
  // After a keymap change: each claimed hotkey gets the grabs the new keymap needs. Grabs it still needs are
  // kept (never let go and taken again), those no hotkey needs are let go; a refusal leaves that hotkey
  // without grabs and is logged.
  void remap(const KeyboardMap& map);

 private:
  void send_grab(const Grab& grab, bool take);
  Status take(const Hotkey& hotkey, const std::vector<Grab>& grabs);

  Display* display_;
  unsigned long root_;
  std::vector<XErrorRecord> errors_;
  std::unordered_map<Hotkey, std::vector<Grab>> claims_;
  std::map<Grab, int> refs_;  // a grab two hotkeys need (ctrl+a, ctrl_left+a) is taken once
};

}  // namespace zorla_keys::x11
