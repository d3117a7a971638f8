#pragma once
// FedInput: a listener source driven by the caller instead of a window system. The events pass through the
// same ListenerState as the X11 listener's; the returned decisions are what a backend would carry out. Used to
// exercise the listener and the hotkey manager without a display.
#include <memory>
#include <mutex>
#include <utility>

#include "zorla-keys/key_listener.h"
#include "zorla-keys/listener_state.h"

namespace zorla_keys {

class FedInput {
 public:
  // A listener fed by the returned input; `blocked` may be null (observe only).
  static std::pair<KeyListener, std::shared_ptr<FedInput>> make(std::shared_ptr<BlockSet> blocked = nullptr);

  Decision modifier_key(Modifiers flag, bool down);
  void altgr_control(bool down);
  Decision key(std::optional<Key> key, bool down, std::optional<Modifiers> physical = std::nullopt);
  Decision mouse_button(Key button, bool down, std::optional<Modifiers> physical = std::nullopt);
  void resync(Modifiers physical);
  // As if the listener's thread had ended: the receiver sees the channel closed once it is empty.
  void close();

  explicit FedInput(std::shared_ptr<Channel<KeyEvent>> channel, std::shared_ptr<BlockSet> blocked);

 private:
  std::mutex mutex_;
  std::shared_ptr<Channel<KeyEvent>> channel_;
  ListenerState state_;
};

}  // namespace zorla_keys
