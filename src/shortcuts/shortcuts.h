#pragma once
// The shortcut module: which keyboard implementation holds the bindings, and everything that registers or
// removes them as a whole: the start when the pages ask for it, one binding's registration with the
// implementation in force, the cancel shortcut that exists only while a recording runs, the removal of all
// bindings before a switch, and the rebuild after resume or unlock. The settings are read afresh for every
// operation, so the implementation in force is always the stored one. Registered once as application state.
#include "base/event_emitter.h"
#include "shortcuts/event_gate.h"
#include "shortcuts/key_capture.h"
#include "shortcuts/keyboard_backend.h"
#include "shortcuts/native_keys.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velmar::shortcut {

using settings::KeyboardImplementation;

// "Shellkit" or "NativeKeys", as log texts name them.
const char* debug_name(KeyboardImplementation implementation);

struct ShortcutsOptions {
  std::shared_ptr<settings::SettingsStore> store;
  // The shell implementation; without one every shell request fails.
  std::shared_ptr<KeyboardBackend> shell;
  // Starts the native implementation's manager thread (init_native_shortcuts registers the bindings on it).
  std::function<std::shared_ptr<NativeKeysState>()> start_native;
  // Whether a recording runs now; false when there is no recording manager.
  std::function<bool()> is_recording;
  // Where the cancel-shortcut tasks run, one after another in the order they were asked for.
  asio::any_io_executor executor;
  // "settings-changed"; without one the event is dropped.
  std::shared_ptr<base::EventEmitter> events;
  KeyCaptureOptions capture;
  // The door both implementations' events pass on their way to the handler; shutdown() closes it.
  std::shared_ptr<EventGate> gate;
};

class Shortcuts {
 public:
  explicit Shortcuts(ShortcutsOptions options);
  ~Shortcuts();

  // Ends everything that can deliver a shortcut event, before what the handler uses goes away: the event
  // door closes (deliveries under way end first), the key capture stops, the native implementation's
  // threads end with their grabs, and the shell implementation lets go of its grabs and facility. Every
  // later registration is refused. Idempotent; not from a shortcut handler.
  void shutdown();
  bool shut_down() const { return stopped_.load(); }

  // Registers the start-up set with the chosen implementation. Once per process (initialize_shortcuts).
  void init_shortcuts();
  // The same set on the native implementation, started now; a no-op once it runs.
  void init_native_shortcuts();
  void init_shell_shortcuts();

  // With the implementation in force; the implementation's error text unchanged.
  base::Status register_binding(const ShortcutBinding& binding);
  base::Status unregister_binding(const ShortcutBinding& binding);
  // With the named implementation, whatever the settings say.
  base::Status register_with(KeyboardImplementation implementation, const ShortcutBinding& binding);
  base::Status unregister_with(KeyboardImplementation implementation, const ShortcutBinding& binding);

  // Queue the registration or removal of the "cancel" binding and return at once. The tasks run in order;
  // a registration whose recording has already ended registers nothing, so Escape is never left grabbed.
  void register_cancel_shortcut();
  void unregister_cancel_shortcut();
  // Runs `done` once every cancel-shortcut task queued so far has run.
  void after_cancel_tasks(std::function<void()> done);

  // Every stored binding but "cancel" off `implementation`; failures are logged and skipped.
  void unregister_all_bindings(KeyboardImplementation implementation);
  // Rebuilds the registrations after resume or unlock; single-flight, and nothing before initialisation.
  void refresh_shortcuts();

  // ShortcutsInitialized.
  bool initialized() const { return initialized_.load(); }
  void mark_initialized() { initialized_.store(true); }

  std::shared_ptr<NativeKeysState> native_state() const;
  settings::SettingsStore& store() { return *options_.store; }
  KeyCapture& capture() { return capture_; }
  // A key capture does not outlive the page that asked for it.
  void on_main_window_hidden();
  void emit(const std::string& event, const nlohmann::ordered_json& payload);

 private:
  // The start-up set: every default binding id but "cancel" (and "transcribe_with_post_process" only with
  // post-processing on), each as stored or as its default.
  std::vector<ShortcutBinding> startup_set(const settings::AppSettings& stored, bool with_cancel) const;
  void cancel_task(bool register_it);

  ShortcutsOptions options_;
  mutable std::mutex native_lock_;
  std::shared_ptr<NativeKeysState> native_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> stopped_{false};
  std::mutex refresh_lock_;  // held by the refresh that runs
  asio::strand<asio::any_io_executor> cancel_strand_;
  KeyCapture capture_;
};

}  // namespace velmar::shortcut
