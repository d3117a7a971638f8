#pragma once
// KeyListener: watches every key press and release and the mouse buttons of the desktop session on a thread of
// its own and reports them as KeyEvents. Given a block set it also swallows the events that form one of its
// hotkeys, so the focused application never sees them; without one it swallows nothing.
//
// On X11 it observes XInput2 raw events on the root window and swallows through passive grabs, which it takes
// when a hotkey enters the block set (BlockSet::insert fails when another program holds the combination).
#include <chrono>
#include <memory>
#include <optional>

#include "base/own_keystrokes.h"
#include "zorla-keys/block_set.h"
#include "zorla-keys/channel.h"
#include "zorla-keys/key_event.h"
#include "zorla-keys/hotkey_error.h"

namespace zorla_keys {

// The part of a listener that produces its events: a window-system thread, or a caller feeding events.
class ListenerSource {
 public:
  virtual ~ListenerSource() = default;  // stops the source; its sending side closes
};

class KeyListener {
 public:
  // A listener that only observes. Fails when the window system cannot be reached (no X display, no XInput2).
  // When it returns, the listener is watching.
  static Result<KeyListener> create();
  // A listener that also swallows the hotkeys of `blocked`, now and as the set changes. Given `own_keys`, the
  // keys this program sends itself are not the user's: they change no held modifier and make no event.
  static Result<KeyListener> with_block_set(std::shared_ptr<BlockSet> blocked,
                                            std::shared_ptr<base::OwnKeystrokes> own_keys = nullptr);

  KeyListener(std::shared_ptr<Channel<KeyEvent>> channel, std::unique_ptr<ListenerSource> source);
  KeyListener(KeyListener&&) noexcept;
  KeyListener& operator=(KeyListener&&) noexcept;
  // Stops the thread and releases every grab before it returns (promptly: the thread wakes at once).
  ~KeyListener();

  // The next event, never waiting; nothing also once the thread has ended and every event was taken.
  std::optional<KeyEvent> try_recv();
  // Waits up to `timeout`. Closed once the thread has ended and every event was taken.
  RecvStatus recv_timeout(KeyEvent& out, std::chrono::milliseconds timeout);
  // Ends a wait in recv_timeout (now or the next one) as a time-out.
  void interrupt_wait();

 private:
  void stop();

  std::shared_ptr<Channel<KeyEvent>> channel_;
  std::unique_ptr<ListenerSource> source_;
};

}  // namespace zorla_keys
