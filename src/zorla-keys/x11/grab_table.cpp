#include "zorla-keys/x11/grab_table.h"

#include <string>
#include <utility>

#include "base/log.h"

#include <X11/Xlib.h>
#undef Status  // Xlib's macro; ours is base::Status

// Xlib's per-display error hook (declared in Xlibint.h, whose min/max macros we keep out of C++).
extern "C" Bool (*XESetWireToError(Display* display, int error_number,
                                   Bool (*proc)(Display*, XErrorEvent*, void*)))(Display*, XErrorEvent*, void*);

namespace zorla_keys::x11 {

namespace {

// The errors of the connection used on this thread.
thread_local std::vector<XErrorRecord>* t_errors = nullptr;

Bool record_x_error(Display*, XErrorEvent* error, void*) {
  if (!t_errors) return False;
  if (t_errors->size() > 64) t_errors->clear();  // errors nobody asked about
  t_errors->push_back({error->serial, error->error_code});
  return False;  // handled: the process-wide handler never sees it
}

}  // namespace

void route_errors_to_this_thread(Display* display) {
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, &record_x_error);
}

GrabTable::GrabTable(Display* display, unsigned long root_window) : display_(display), root_(root_window) {
  t_errors = &errors_;
}

GrabTable::~GrabTable() {
  if (t_errors == &errors_) t_errors = nullptr;
}

void GrabTable::send_grab(const Grab& grab, bool take) {
  if (grab.button) {
    if (take) {
      XGrabButton(display_, grab.detail, grab.modifiers, root_, False, ButtonPressMask | ButtonReleaseMask,
                  GrabModeSync, GrabModeAsync, None, None);
    } else {
      XUngrabButton(display_, grab.detail, grab.modifiers, root_);
    }
  } else if (take) {
    XGrabKey(display_, static_cast<int>(grab.detail), grab.modifiers, root_, False, GrabModeAsync, GrabModeSync);
  } else {
    XUngrabKey(display_, static_cast<int>(grab.detail), grab.modifiers, root_);
  }
}

Status GrabTable::take(const Hotkey& hotkey, const std::vector<Grab>& grabs) {
  std::vector<std::pair<Grab, unsigned long>> sent;
  errors_.clear();
  for (const Grab& grab : grabs) {
    if (refs_.contains(grab)) continue;
    sent.emplace_back(grab, NextRequest(display_));
    send_grab(grab, true);
  }
  XSync(display_, False);
  int refused = 0;
  for (const auto& [grab, serial] : sent) {
    for (const XErrorRecord& error : errors_) {
      if (error.serial == serial) refused = error.code;
    }
  }
  errors_.clear();
  if (refused != 0) {
    for (const auto& [grab, serial] : sent) send_grab(grab, false);
    XSync(display_, False);
    errors_.clear();
    const std::string text = hotkey.to_hotkey_string();
    return hotkey_error(HotkeyErrorKind::Platform,
                        refused == BadAccess ? text + " is already grabbed by another X client"
                                             : "X error " + std::to_string(refused) + " while grabbing " + text);
  }
  for (const Grab& grab : grabs) ++refs_[grab];
  return ok_status();
}

Status GrabTable::claim(const Hotkey& hotkey, const KeyboardMap& map) {
  if (claims_.contains(hotkey)) return ok_status();
  std::vector<Grab> grabs = map.plan_grabs(hotkey);
  Status taken = take(hotkey, grabs);
  if (taken) claims_.emplace(hotkey, std::move(grabs));
  return taken;
}

void GrabTable::release(const Hotkey& hotkey) {
  auto claim = claims_.find(hotkey);
  if (claim == claims_.end()) return;
  for (const Grab& grab : claim->second) {
    auto found = refs_.find(grab);
    if (found != refs_.end() && --found->second == 0) {
      send_grab(grab, false);
      refs_.erase(found);
    }
  }
  claims_.erase(claim);
  XFlush(display_);
}

void GrabTable::remap(const KeyboardMap& map) {
  // The grabs held now stay held while the new ones are taken, and only those that no hotkey needs any longer
  // are let go: a keymap change that leaves a hotkey's keys as they were never opens a moment in which they
  // reach the focused window.
  std::map<Grab, int> held = std::exchange(refs_, {});
  for (auto& [grab, count] : held) refs_.emplace(grab, 0);
  for (auto& [hotkey, grabs] : claims_) {
    grabs = map.plan_grabs(hotkey);
    if (Status taken = take(hotkey, grabs); !taken) {
      base::log::get("zorla_keys::x11")->warn("after a keyboard mapping change: {}", taken.error());
      grabs.clear();
    }
  }
  for (auto it = refs_.begin(); it != refs_.end();) {
    if (it->second > 0) {
      ++it;
      continue;
    }
    send_grab(it->first, false);
    it = refs_.erase(it);
  }
  XFlush(display_);
}

}  // namespace zorla_keys::x11
