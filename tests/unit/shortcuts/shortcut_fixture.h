/*
 * Builds a shortcut module whose inputs a test can drive and whose effects it can read back.
 * Settings go in through the store and native key presses through `tap`; results come out as the
 * shell's table of registrations or as text lines in the handler. The recorders guard their data
 * with mutexes and hand out copies, because tasks and hotkey events can run on threads other than
 * the test's. A test therefore drains the cancel tasks or waits for a number of events before it
 * compares.
 */
#pragma once
// The shortcut module over a real settings store in a temporary folder, a real runtime for the
// cancel-shortcut tasks, a recording stand-in for the shell implementation, and the native implementation
// on the keyboard-hook library fed by the test instead of a window system.
#include "base/event_emitter.h"
#include "shortcuts/shortcuts.h"
#include "settings/settings_access.h"
#include "shellkit/runtime.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"
#include "zorla-keys/fed_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmar::shortcut::testing {

using namespace std::chrono_literals;

// Keeps each payload as its serialised text, so key order counts in a comparison. Events sent
// through `emit_to` are dropped, not recorded.
class RecordedEvents final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(lock_);
    sent_.emplace_back(event, payload.dump());
  }
  void emit_to(const std::string&, const std::string&, const nlohmann::ordered_json&) override {}
  std::vector<std::pair<std::string, std::string>> sent() {
    std::lock_guard lock(lock_);
    return sent_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> sent_;
};

// The shell implementation as a table of registrations: "id=text" per registered binding, in a set.
class FakeShell final : public KeyboardBackend {
 public:
  // The call is noted before the refusal is decided, so `calls` also lists failed attempts.
  // Refusal goes by the shortcut's text, not the id, and leaves an earlier registration of the
  // same id in place.
  base::Status register_shortcut(const ShortcutBinding& b) override {
    std::unique_lock lock(lock_);
    calls.push_back("+" + b.id + "=" + b.current_binding);
    if (refused.count(b.current_binding)) return base::err("refused " + b.current_binding);
    registered[b.id] = b.current_binding;
    return base::ok_status();
  }
  base::Status unregister_shortcut(const ShortcutBinding& b) override {
    std::unique_lock lock(lock_);
    calls.push_back("-" + b.id + "=" + b.current_binding);
    // The lock is released during the wait so that `snapshot` and other calls can go on meanwhile.
    // The flag is cleared first, so only one call is held. A promise can be set only once, which
    // limits this to a single use per object.
    if (hold_unregister) {
      hold_entered.set_value();
      hold_unregister = false;
      lock.unlock();
      hold_release.get_future().wait();
      lock.lock();
    }
    // Removal goes by id alone: the binding's text is not compared, and an unknown id still
    // succeeds.
    registered.erase(b.id);
    return base::ok_status();
  }
  std::map<std::string, std::string> snapshot() {
    std::lock_guard lock(lock_);
    return registered;
  }
  void shutdown() override {
    std::lock_guard lock(lock_);
    calls.push_back("shutdown");
    registered.clear();
  }

  std::mutex lock_;
  std::map<std::string, std::string> registered;
  std::vector<std::string> calls;
  std::set<std::string> refused;
  // The next unregistration waits for hold_release (after setting hold_entered).
  bool hold_unregister = false;
  std::promise<void> hold_entered, hold_release;
};

// Shortcut events as the handler receives them: "binding text pressed|released".
class RecordedHandler {
 public:
  void handle(const std::string& id, const std::string& text, bool pressed) {
    std::lock_guard lock(lock_);
    events_.push_back(id + " " + text + (pressed ? " pressed" : " released"));
    changed_.notify_all();
  }
  // Waits (at most 10 s) until `count` events came.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The native implementation's managers, each fed by its own FedInput; the latest is the one in use.
class FedManagers {
 public:
  // The returned function keeps a pointer to this object, which must outlive every state using it.
  // `fail` is read when a manager is made, not when the factory is handed out.
  NativeKeysState::ManagerFactory factory() {
    return [this]() -> zorla_keys::Result<zorla_keys::HotkeyManager> {
      if (fail) return base::err("no display");
      return zorla_keys::HotkeyManager::create([this](std::shared_ptr<zorla_keys::BlockSet> blocked) {
        auto [listener, input] = zorla_keys::FedInput::make(std::move(blocked));
        std::lock_guard lock(lock_);
        inputs_.push_back(input);
        return zorla_keys::Result<zorla_keys::KeyListener>(std::move(listener));
      });
    };
  }
  // Null until a manager has been created.
  std::shared_ptr<zorla_keys::FedInput> latest() {
    std::lock_guard lock(lock_);
    return inputs_.empty() ? nullptr : inputs_.back();
  }
  // Presses and releases `text` ("ctrl+space") on the latest manager's input.
  void tap(const std::string& text) {
    auto input = latest();
    ASSERT_TRUE(input);
    auto hotkey = zorla_keys::Hotkey::parse(text).value();
    // Generic modifiers are pressed as their left-hand keys. For "ctrl+space" the input sees left
    // control down, space down, space up, left control up. A hotkey of modifiers alone skips the
    // key part.
    for (auto flag : {zorla_keys::Modifiers::CTRL_LEFT, zorla_keys::Modifiers::SHIFT_LEFT,
                      zorla_keys::Modifiers::OPT_LEFT, zorla_keys::Modifiers::CMD_LEFT})
      if (hotkey.modifiers.intersects(flag)) input->modifier_key(flag, true);
    if (hotkey.key) {
      input->key(hotkey.key, true);
      input->key(hotkey.key, false);
    }
    // Modifiers are released after the key, and none stays down to disturb the next tap.
    for (auto flag : {zorla_keys::Modifiers::CTRL_LEFT, zorla_keys::Modifiers::SHIFT_LEFT,
                      zorla_keys::Modifiers::OPT_LEFT, zorla_keys::Modifiers::CMD_LEFT})
      if (hotkey.modifiers.intersects(flag)) input->modifier_key(flag, false);
  }
  std::atomic<bool> fail{false};

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<zorla_keys::FedInput>> inputs_;
};

class ShortcutTest : public ::testing::Test {
 protected:
  ShortcutTest() { make_shortcuts(); }
  // No cancel-shortcut task may outlive the module it works on.
  ~ShortcutTest() override {
    // This task queues behind the earlier ones, so its signal means that they have finished.
    std::promise<void> done;
    shortcuts->after_cancel_tasks([&] { done.set_value(); });
    done.get_future().wait_for(10s);
  }

  // Can be called again for a new module over the same store and shell; the earlier module is
  // destroyed once the new one is built. The recording flag is passed as a function, so a test can
  // change it at any time.
  void make_shortcuts() {
    ShortcutsOptions options;
    options.store = store;
    options.shell = shell;
    options.start_native = [this] { return start_native(); };
    options.is_recording = [this] { return recording.load(); };
    options.executor = runtime.executor();
    options.events = events;
    shortcuts = std::make_unique<Shortcuts>(std::move(options));
  }

  // Every state started here draws on the same `managers` and reports to the same `handler`.
  std::shared_ptr<NativeKeysState> start_native() {
    NativeKeysState::Options options;
    options.make_manager = managers.factory();
    options.on_event = [this](const std::string& id, const std::string& text, bool pressed) {
      handler.handle(id, text, pressed);
    };
    return std::make_shared<NativeKeysState>(std::move(options));
  }

  void set(const std::function<void(settings::AppSettings&)>& change) {
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(settings::update_settings(*store, change));
  }
  void use(KeyboardImplementation implementation) {
    set([&](settings::AppSettings& s) { s.keyboard_implementation = implementation; });
  }
  settings::AppSettings stored() { return settings::get_settings(*store); }
  static void log_level_debug(const std::string& target = "velmar_lib::shortcut") {
    base::log::get(target)->set_level(spdlog::level::debug);
  }

  // Waits until the cancel-shortcut tasks queued so far have run.
  void drain_cancel_tasks() {
    std::promise<void> done;
    shortcuts->after_cancel_tasks([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  }

  // Members are destroyed in reverse order, so the folder outlasts the store kept in it, and
  // `shortcuts`, declared last, goes before the runtime, managers and handler it uses.
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store =
      std::make_shared<settings::SettingsStore>(settings::SettingsStore::options_for(dir.path()));
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  FedManagers managers;
  RecordedHandler handler;
  std::atomic<bool> recording{false};
  shellkit::Runtime runtime{1, 1};
  std::unique_ptr<Shortcuts> shortcuts;
};

}  // namespace velmar::shortcut::testing
