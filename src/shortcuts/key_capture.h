#pragma once
// Key capture for the settings page: while the user types a new shortcut, a listener of its own (which
// swallows nothing) reports every key event to the pages as "native-keys-event" with the shortcut text the
// held keys make. The capture ends with the page's stop, when the main window is hidden, or by itself
// when no stop came within the time limit, so the session's keys are never watched longer than needed.
#include "base/event_emitter.h"
#include "base/result.h"
#include "zorla-keys/zorla_keys.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmar::shortcut {

// The payload of "native-keys-event": modifiers (a group only when both sides are held; "fn"), key, is_key_down,
// hotkey_string.
nlohmann::ordered_json native_keys_event_payload(const zorla_keys::KeyEvent& event);

struct KeyCaptureOptions {
  std::function<zorla_keys::Result<zorla_keys::KeyListener>()> make_listener = [] {
    return zorla_keys::KeyListener::create();
  };
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds limit{60000};
  std::chrono::milliseconds poll{10};
};

class KeyCapture {
 public:
  KeyCapture(KeyCaptureOptions options, std::shared_ptr<base::EventEmitter> events);
  ~KeyCapture();  // stop()

  // "Already recording" while one runs; "Failed to create keyboard listener: {}".
  base::Status start(const std::string& binding_id);
  // Ends a capture and waits for its thread; succeeds also when none runs.
  void stop();
  bool active() const { return active_.load(); }

 private:
  void run(std::chrono::steady_clock::time_point started);

  KeyCaptureOptions options_;
  std::shared_ptr<base::EventEmitter> events_;
  std::mutex lock_;  // start and stop
  std::atomic<bool> active_{false};
  std::atomic<bool> running_{false};
  std::mutex listener_lock_;  // the listener, between its thread and start/stop
  std::optional<zorla_keys::KeyListener> listener_;
  std::optional<std::string> binding_id_;
  std::thread thread_;
};

}  // namespace velmar::shortcut
