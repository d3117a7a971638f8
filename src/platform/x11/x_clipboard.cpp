#include "platform/x11/x_clipboard.h"

#include "base/thread_name.h"
#include "platform/x11/x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#undef Status  // Xlib's macro; base::Status is meant below

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Targets that describe or act on the selection rather than hold a form of its content.
bool is_meta_target(const std::string& name) {
  for (const char* meta :
       {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "INCR"})
    if (name == meta) return true;
  return false;
}

std::size_t item_bytes(int format, unsigned long items) {
  return format == 8 ? items : format == 16 ? items * sizeof(short) : items * sizeof(long);
}

std::string atom_name(Display* d, Atom atom) {
  if (atom == None) return {};
  char* name = XGetAtomName(d, atom);
  if (!name) return {};
  std::string out = name;
  XFree(name);
  return out;
}

// The largest property one request can carry, less room for the request itself.
std::size_t max_property_bytes(Display* d) {
  long units = XExtendedMaxRequestSize(d);
  if (units == 0) units = XMaxRequestSize(d);
  return static_cast<std::size_t>(units) * 4 - 1024;
}

// Waits for the answer to a conversion request on `window`; false when time runs out.
bool wait_selection_notify(Display* d, Window window, Clock::time_point deadline, XSelectionEvent& out) {
  for (;;) {
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == SelectionNotify && event.xselection.requestor == window) {
        out = event.xselection;
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

// Waits for a new value of `property` on `window` (the window selects property changes); false when time
// runs out.
bool wait_new_value(Display* d, Window window, Atom property, Clock::time_point deadline) {
  for (;;) {
    XEvent event;
    while (XCheckTypedWindowEvent(d, window, PropertyNotify, &event)) {
      if (event.xproperty.atom == property && event.xproperty.state == PropertyNewValue) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
    XEventsQueued(d, QueuedAfterReading);
  }
}

struct PropertyValue {
  Atom type = None;
  int format = 0;
  std::string data;
  unsigned long items = 0;
};

// Reads and deletes `property`; nothing when it cannot be read.
std::optional<PropertyValue> take_property(Display* d, Window window, Atom property) {
  PropertyValue value;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &value.type, &value.format,
                         &value.items, &after, &data) != Success)
    return std::nullopt;
  if (data) {
    value.data.assign(reinterpret_cast<const char*>(data), item_bytes(value.format, value.items));
    XFree(data);
  }
  return value;
}

// The rest of an incremental answer: each new value of the property is the next piece, which we delete to
// ask for the one after; an empty piece ends it. Nothing when it runs past `max_bytes` or out of time.
std::optional<PropertyValue> take_incremental(Display* d, Window window, Atom property, std::size_t max_bytes,
                                              Clock::time_point deadline) {
  PropertyValue whole;
  for (;;) {
    if (!wait_new_value(d, window, property, deadline)) return std::nullopt;
    auto piece = take_property(d, window, property);
    if (!piece) return std::nullopt;
    if (piece->items == 0) return whole;
    if (whole.data.size() + piece->data.size() > max_bytes) return std::nullopt;
    if (whole.type == None) {
      whole.type = piece->type;
      whole.format = piece->format;
    }
    whole.data += piece->data;
    whole.items += piece->items;
  }
}

// One form of the selection, at most `max_bytes`, also when the owner answers incrementally (large texts);
// nothing when the owner refuses or time runs out. `window` selects property changes.
std::optional<ClipboardItem> convert(Display* d, Window window, Atom selection, Atom target, Atom property,
                                     std::size_t max_bytes, Clock::time_point deadline) {
  XConvertSelection(d, selection, target, property, window, CurrentTime);
  XFlush(d);
  XSelectionEvent answer{};
  if (!wait_selection_notify(d, window, deadline, answer) || answer.property == None) return std::nullopt;
  // Deleting the answer's property also starts an incremental transfer.
  auto value = take_property(d, window, property);
  if (value && value->type == XInternAtom(d, "INCR", False)) {
    XFlush(d);
    value = take_incremental(d, window, property, max_bytes, deadline);
  }
  if (!value || value->type == None || !(value->format == 8 || value->format == 16 || value->format == 32) ||
      value->data.size() > max_bytes)
    return std::nullopt;
  return ClipboardItem{atom_name(d, target), atom_name(d, value->type), value->format, std::move(value->data),
                       value->items};
}

}  // namespace

ClipboardSnapshot text_snapshot(const std::string& text) {
  ClipboardSnapshot snapshot;
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"})
    snapshot.items.push_back({target, "UTF8_STRING", 8, text, text.size()});
  return snapshot;
}

// The owning side: a thread with its own connection and window that answers every request for the
// selection while it holds it. Other threads hand it new contents through a pipe.
struct XClipboard::Owner {
  Display* display = nullptr;
  Window window = None;
  Atom clipboard = None, targets = None;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stopping{false};

  std::mutex lock;  // guards the fields below
  std::optional<std::pair<ClipboardSnapshot, std::promise<base::Status>>> pending;
  ClipboardSnapshot contents;  // what we serve
  bool owned = false;

  ~Owner() {
    stopping = true;
    if (wake[1] >= 0) (void)!::write(wake[1], "q", 1);
    if (thread.joinable()) thread.join();
    if (display) {
      if (window != None) XDestroyWindow(display, window);
      close_display(display);
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void run() {
    base::name_this_thread("x-clipboard");
    while (!stopping) {
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (!XPending(display)) ::poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        (void)!::read(wake[0], buffer, sizeof buffer);
        take_pending();
      }
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) serve(event.xselectionrequest);
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
          std::lock_guard guard(lock);
          owned = false;
          contents = {};
        }
      }
    }
  }

  void take_pending() {
    std::unique_lock guard(lock);
    if (!pending) return;
    auto [snapshot, promise] = std::move(*pending);
    pending.reset();
    contents = std::move(snapshot);
    guard.unlock();
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    bool ours = XGetSelectionOwner(display, clipboard) == window;
    guard.lock();
    owned = ours;
    guard.unlock();
    promise.set_value(ours ? base::ok_status() : base::err("another program kept the clipboard"));
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.display = request.display;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    // Old clients name no property: the target's name stands in for it.
    Atom property = request.property == None ? request.target : request.property;
    answer.property = None;
    {
      std::lock_guard guard(lock);
      if (owned && request.selection == clipboard) {
        if (request.target == targets) {
          std::vector<Atom> list{targets};
          for (const auto& item : contents.items) list.push_back(XInternAtom(display, item.target.c_str(), False));
          XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
          answer.property = property;
        } else {
          std::string wanted = atom_name(display, request.target);
          for (const auto& item : contents.items) {
            if (item.target != wanted || item.data.size() > max_property_bytes(display)) continue;
            XChangeProperty(display, request.requestor, property, XInternAtom(display, item.type.c_str(), False),
                            item.format, PropModeReplace, reinterpret_cast<const unsigned char*>(item.data.data()),
                            static_cast<int>(item.item_count));
            answer.property = property;
            break;
          }
        }
      }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(display);
    (void)take_error(display);  // a requestor that went away meanwhile is no concern of ours
  }
};

XClipboard::XClipboard(std::optional<std::string> display, ClipboardLimits limits, std::unique_ptr<Owner> owner)
    : display_(std::move(display)), limits_(limits), owner_(std::move(owner)) {}

XClipboard::~XClipboard() = default;

base::Result<std::unique_ptr<XClipboard>> XClipboard::open(const std::optional<std::string>& display,
                                                           ClipboardLimits limits) {
  auto owner = std::make_unique<Owner>();
  owner->display = open_display(display ? display->c_str() : nullptr);
  if (!owner->display) return base::err("cannot open the X display");
  Display* d = owner->display;
  owner->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  owner->clipboard = XInternAtom(d, "CLIPBOARD", False);
  owner->targets = XInternAtom(d, "TARGETS", False);
  XSync(d, False);
  if (::pipe2(owner->wake, O_CLOEXEC | O_NONBLOCK) != 0) return base::err("cannot create the clipboard's wake pipe");
  owner->thread = std::thread([raw = owner.get()] { raw->run(); });
  return std::unique_ptr<XClipboard>(new XClipboard(display, limits, std::move(owner)));
}

base::Status XClipboard::own(ClipboardSnapshot contents) {
  std::future<base::Status> done;
  {
    std::lock_guard guard(owner_->lock);
    std::promise<base::Status> promise;
    done = promise.get_future();
    if (owner_->pending) owner_->pending->second.set_value(base::err("replaced by a later clipboard write"));
    owner_->pending.emplace(std::move(contents), std::move(promise));
  }
  (void)!::write(owner_->wake[1], "w", 1);
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return base::err("the clipboard owner did not answer");
  return done.get();
}

base::Status XClipboard::write_text(const std::string& text) { return own(text_snapshot(text)); }

base::Status XClipboard::restore(const ClipboardSnapshot& snapshot) {
  return snapshot.items.empty() ? write_text("") : own(snapshot);
}

base::Result<ClipboardSnapshot> XClipboard::read() {
  {
    // Our own content is at hand: no round trip through the server to ourselves.
    std::lock_guard guard(owner_->lock);
    if (owner_->owned) return owner_->contents;
  }
  Display* d = open_display(display_ ? display_->c_str() : nullptr);
  if (!d) return base::err("cannot open the X display");
  Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, window, PropertyChangeMask);  // the pieces of an incremental answer
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom property = XInternAtom(d, "VELMAR_CLIPBOARD_READ", False);
  const auto deadline = Clock::now() + limits_.read_timeout;
  ClipboardSnapshot snapshot;
  base::Result<ClipboardSnapshot> result = snapshot;
  if (XGetSelectionOwner(d, clipboard) != None) {
    std::vector<Atom> offered;
    const std::size_t per_item = std::min(limits_.max_total_bytes, max_property_bytes(d));
    if (auto list = convert(d, window, clipboard, XInternAtom(d, "TARGETS", False), property, per_item, deadline);
        list && list->format == 32) {
      const auto* atoms = reinterpret_cast<const long*>(list->data.data());
      for (std::size_t i = 0; i < list->item_count; ++i) offered.push_back(static_cast<Atom>(atoms[i]));
    } else {
      offered.push_back(XInternAtom(d, "UTF8_STRING", False));  // an owner that cannot list its forms
    }
    std::size_t total = 0;
    for (Atom target : offered) {
      if (snapshot.items.size() >= limits_.max_items || Clock::now() >= deadline) break;
      std::string name = atom_name(d, target);
      if (name.empty() || is_meta_target(name)) continue;
      auto item = convert(d, window, clipboard, target, property, per_item, deadline);
      if (!item || total + item->data.size() > limits_.max_total_bytes) continue;
      total += item->data.size();
      snapshot.items.push_back(std::move(*item));
    }
    result = snapshot;
    if (snapshot.items.empty()) result = base::err("the clipboard offered nothing that could be read");
  }
  XDestroyWindow(d, window);
  close_display(d);
  return result;
}

}  // namespace platform::x11
