#pragma once
// The X11 listener thread: observes XInput2 raw key and button events on the root window, swallows the block
// set's hotkeys through passive grabs decided event by event, and reads the held modifiers with XQueryKeymap.
#include <memory>

#include "zorla-keys/key_listener.h"

namespace zorla_keys::x11 {

struct SourceOptions {
  // Asks the server to repeat a held key as presses alone. Off: the source meets the release/press pairs of
  // a server that ignores the request.
  bool detectable_auto_repeat = true;
  // The keys this program sends itself, which the source tells from the user's.
  std::shared_ptr<base::OwnKeystrokes> own_keys;
};

// Starts the thread and waits until it watches (or has failed: no display, no XInput2).
Result<std::unique_ptr<ListenerSource>> start_x11_source(std::shared_ptr<Channel<KeyEvent>> channel,
                                                         std::shared_ptr<BlockSet> blocked, SourceOptions options = {});

}  // namespace zorla_keys::x11
