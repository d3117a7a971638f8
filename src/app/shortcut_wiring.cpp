/*
 * Connects the shortcut module with the dictation flow in both directions. Key events from the
 * shell's shortcuts or the native listener take one shared callback through one gate to the
 * dictation handler; the dictation flow reaches back through a control object to register or drop
 * the cancel shortcut. The runtime and the settings store must be in the state before
 * installation. Links back to the handler, the module and the runtime are weak, so callbacks do
 * not prolong their lives.
 */
#include "app/shortcut_wiring.h"

#include "app/operation_cancel.h"
#include "app/own_keystrokes.h"
#include "base/log.h"
#include "dictation/outputs.h"
#include "dictation/shortcut_handler.h"
#include "shortcuts/session_monitor.h"
#include "shortcuts/shellkit_impl.h"
#include "shortcuts/shortcuts.h"
#include "platform/x11/x_global_shortcuts.h"
#include "shellkit/runtime.h"

namespace velmar {
namespace {

// Hands a shortcut event through the gate to the handler. The implementations' threads keep this callback:
// it holds the gate and the handler itself, not the state they were found in.
std::function<void(const std::string&, const std::string&, bool)> deliver_to_handler(
    std::shared_ptr<shortcut::EventGate> gate, std::weak_ptr<shortcut::ShortcutEventSink> sink) {
  // The sink is locked for each event: it stays alive while the event is handled, and once its
  // owner has let go, events are dropped with a warning.
  return
      [gate = std::move(gate), sink = std::move(sink)](const std::string& id, const std::string& text, bool pressed) {
        gate->pass([&] {
          if (auto handler = sink.lock()) {
            handler->handle_shortcut_event(id, text, pressed);
            return;
          }
          base::log::get("velmar_lib::shortcut")->warn("No shortcut handler: event of '{}' dropped", id);
        });
      };
}

// Shortcut events go to the dictation flow's handler.
class DictationShortcutSink final : public shortcut::ShortcutEventSink {
 public:
  // Holds a plain reference, so the state must outlive this sink.
  explicit DictationShortcutSink(shellkit::AppState& state) : state_(state) {}
  void handle_shortcut_event(const std::string& binding_id, const std::string& hotkey_string,
                             bool is_pressed) override {
    dictation::handle_shortcut_event(state_, binding_id, hotkey_string, is_pressed);
  }

 private:
  shellkit::AppState& state_;
};

// The dictation flow registers and drops the cancel shortcut through the shortcut module.
class ShortcutModuleControl final : public dictation::ShortcutControl {
 public:
  // Holding the module weakly turns each request into a no-op once the module is gone.
  explicit ShortcutModuleControl(std::weak_ptr<shortcut::Shortcuts> shortcuts) : shortcuts_(std::move(shortcuts)) {}
  void register_cancel_shortcut() override {
    if (auto s = shortcuts_.lock()) s->register_cancel_shortcut();
  }
  void unregister_cancel_shortcut() override {
    if (auto s = shortcuts_.lock()) s->unregister_cancel_shortcut();
  }
  void refresh_shortcuts() override {
    if (auto s = shortcuts_.lock()) s->refresh_shortcuts();
  }

 private:
  std::weak_ptr<shortcut::Shortcuts> shortcuts_;
};

}  // namespace

void install_shortcuts(shellkit::Shell& shell, std::function<bool()> is_recording) {
  auto& state = shell.state();
  auto runtime = state.try_get<shellkit::Runtime>();
  auto store = state.try_get<settings::SettingsStore>();
  // Without both, no shortcut object is registered, so later lookups of the module must allow for
  // its absence.
  if (!runtime || !store) return;
  auto sink = std::make_shared<DictationShortcutSink>(state);
  auto gate = std::make_shared<shortcut::EventGate>();
  auto deliver = deliver_to_handler(gate, sink);
  shortcut::ShortcutsOptions options;
  options.store = store;
  options.gate = gate;
  // A failure leaves options.shell empty but does not end the set-up: the native start below is
  // still offered to the module.
  if (auto facility = platform::x11::open_global_shortcuts()) {
    options.shell = std::make_shared<shortcut::ShellShortcuts>(facility.value(), deliver);
  } else {
    base::log::get("velmar_lib::shortcut")->warn("Global shortcuts unavailable: {}", facility.error());
  }
  // The capture calls own_keystrokes now, on the installing thread, and not when the native
  // listener starts; that keeps its main-thread rule and gives the listener the shared record.
  options.start_native = [deliver, own_keys = own_keystrokes(state)] {
    shortcut::NativeKeysState::Options native;
    native.make_manager = shortcut::manager_factory(own_keys);
    native.on_event = deliver;
    return std::make_shared<shortcut::NativeKeysState>(std::move(native));
  };
  options.is_recording = std::move(is_recording);
  options.executor = runtime->executor();
  // The shell outlives the shortcut module: it is its event bus without being owned.
  options.events = std::shared_ptr<base::EventEmitter>(&shell, [](base::EventEmitter*) {});
  auto shortcuts = std::make_shared<shortcut::Shortcuts>(std::move(options));
  state.manage(shortcuts);
  // The state becomes the sink's owner here. The callback holds it weakly, so without this line it
  // would expire when this function returns and every event would be dropped. The explicit type
  // files it under the interface, by which it is looked up.
  state.manage(std::shared_ptr<shortcut::ShortcutEventSink>(sink));
  state.manage(std::shared_ptr<dictation::ShortcutControl>(std::make_shared<ShortcutModuleControl>(shortcuts)));
  // A recovery job that arrives after the runtime has ended is dropped, and the monitor does not
  // keep the runtime alive.
  std::weak_ptr<shellkit::Runtime> recovery_runtime = runtime;
  state.manage(std::make_shared<shortcut::SessionMonitor>(
      &platform::watch_login_session, [&shell] { recover_after_sleep(shell); },
      [recovery_runtime](std::function<void()> job) {
        if (auto alive = recovery_runtime.lock()) alive->spawn_waiting(std::move(job));
      }));
}

}  // namespace velmar
