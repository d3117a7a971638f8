#pragma once
// The native keyboard implementation: the bindings' shortcuts on the keyboard-hook library. One manager
// thread alone owns the HotkeyManager, registers and unregisters hotkeys in the order the requests come,
// and hands each hotkey event, as the binding it belongs to, to the shortcut handler. Other threads send it
// requests and wait for the answer (at most the reply time-out); the manager thread itself never waits on
// its own answer: a request made from it fails at once.
#include "shortcuts/keyboard_backend.h"
#include "zorla-keys/zorla_keys.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace velmar::shortcut {

inline constexpr const char* kNativeKeysNotInitialized = "NativeKeysState not initialized";

// Success, "Shortcut cannot be empty" or "Invalid shortcut for NativeKeys: {}"; registers nothing.
base::Status validate_shortcut_for_native(const std::string& text);

class NativeKeysState final : public KeyboardBackend {
 public:
  using ManagerFactory = std::function<zorla_keys::Result<zorla_keys::HotkeyManager>()>;
  // Binding id, the shortcut text as registered, pressed.
  using EventHandler = std::function<void(const std::string&, const std::string&, bool)>;

  struct Options {
    ManagerFactory make_manager = [] { return zorla_keys::HotkeyManager::create(); };
    EventHandler on_event;
    std::chrono::milliseconds reply_timeout{10000};
  };

  // Starts the manager thread.
  explicit NativeKeysState(Options options);
  // Ends the manager thread (its hotkeys go with its HotkeyManager).
  ~NativeKeysState() override;
  // The same, now: once it returns the event handler is never called again and every hotkey is released.
  // Called from a handler, the thread ends right after that handler. Idempotent.
  void shutdown();
  NativeKeysState(const NativeKeysState&) = delete;
  NativeKeysState& operator=(const NativeKeysState&) = delete;

  base::Status send_native_register(const ShortcutBinding& binding);
  base::Status send_native_unregister(const std::string& binding_id);
  // Replaces every registration by `pairs` on a new HotkeyManager.
  base::Status send_native_refresh(ShortcutPairs pairs);

  base::Status register_shortcut(const ShortcutBinding& binding) override { return send_native_register(binding); }
  base::Status unregister_shortcut(const ShortcutBinding& binding) override {
    return send_native_unregister(binding.id);
  }

 private:
  enum class Kind { Register, Unregister, Shutdown, Refresh };
  struct Command {
    Kind kind;
    std::string binding_id;
    std::string shortcut;
    ShortcutPairs pairs;
    std::shared_ptr<std::promise<base::Status>> reply;
  };
  class Manager;
  // The options and the queue, held by the state and by its manager thread: a state dropped from a
  // handler on that thread leaves the thread all it still uses.
  struct Shared;

  base::Status request(Command command, const char* what);
  static void run_manager(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::mutex thread_lock_;  // held across the join, so shutdown() from two threads joins once
  std::thread manager_thread_;
  std::thread::id manager_thread_id_;
};

// Managers whose listener tells the keys this program sends itself (`own_keys`) from the user's, so that a
// paste never starts, changes or ends a shortcut the user holds.
NativeKeysState::ManagerFactory manager_factory(std::shared_ptr<base::OwnKeystrokes> own_keys);

}  // namespace velmar::shortcut
