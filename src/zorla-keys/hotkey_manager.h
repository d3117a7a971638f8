#pragma once
// HotkeyManager: a registry of hotkeys fed by its own swallowing KeyListener. A matcher thread turns the
// listener's events into HotkeyEvents: Pressed when a registered hotkey becomes held, Released when it stops.
#include <functional>
#include <memory>
#include <optional>

#include "zorla-keys/hotkey_matcher.h"
#include "zorla-keys/key_listener.h"

namespace zorla_keys {

class HotkeyManager {
 public:
  // Makes the listener over the manager's block set; the default is KeyListener::with_block_set.
  using ListenerFactory = std::function<Result<KeyListener>(std::shared_ptr<BlockSet>)>;

  // Starts the listener and the matcher thread; the listener's error (no display) is returned unchanged.
  static Result<HotkeyManager> create();
  static Result<HotkeyManager> create(const ListenerFactory& make_listener);

  HotkeyManager(HotkeyManager&&) noexcept;
  HotkeyManager& operator=(HotkeyManager&&) noexcept;
  // Stops the matcher thread and the listener and releases every grab before it returns. Hotkeys held at this
  // moment get no Released event.
  ~HotkeyManager();

  // Registers `hotkey` and swallows its key events from now on. Ids start at 0 and are never reused.
  // AlreadyRegistered for an exactly equal hotkey ("Ctrl+Space (id: HotkeyId(0))"); Platform when the window
  // system refuses to let this program swallow it (another program grabbed the same combination). Nothing
  // changes on failure.
  Result<HotkeyId> register_hotkey(const Hotkey& hotkey);
  // HotkeyNotFound for an id not registered (never given, or unregistered before). A held hotkey that is
  // unregistered gets no Released event.
  Status unregister(HotkeyId id);
  // The next event, never waiting; nothing also once the matcher thread has ended and every event was taken.
  std::optional<HotkeyEvent> try_recv();

 private:
  struct Shared;
  explicit HotkeyManager(std::unique_ptr<Shared> shared);
  static void run_matcher(Shared& shared);
  void stop();

  std::unique_ptr<Shared> shared_;
};

}  // namespace zorla_keys
