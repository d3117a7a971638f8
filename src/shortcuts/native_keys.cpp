/*
 * Turns calls from other threads into commands on a queue and answers them through promises.
 * request() pushes a command and waits on its future; run_manager() alternates between handing out
 * the pending hotkey events and taking one command, which Manager carries out. Shared holds the
 * options, the queue and the stop flags, while the HotkeyManager and its maps live on the manager
 * thread's stack and need no lock. At the end the queue is closed and emptied first, then the
 * hotkeys go with the manager.
 */
#include "shortcuts/native_keys.h"

#include "base/log.h"
#include "base/thread_name.h"
#include "shortcuts/shortcut_text.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace velmar::shortcut {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::shortcut::native_keys"); }

}  // namespace

base::Status validate_shortcut_for_native(const std::string& text) {
  if (is_blank(text)) return base::err("Shortcut cannot be empty");
  auto parsed = zorla_keys::Hotkey::parse(text);
  if (!parsed) return base::err("Invalid shortcut for NativeKeys: " + std::string(parsed.error()));
  return base::ok_status();
}

NativeKeysState::ManagerFactory manager_factory(std::shared_ptr<base::OwnKeystrokes> own_keys) {
  return [own_keys] {
    return zorla_keys::HotkeyManager::create([own_keys](std::shared_ptr<zorla_keys::BlockSet> blocked) {
      return zorla_keys::KeyListener::with_block_set(std::move(blocked), own_keys);
    });
  };
}

// The manager thread's own state: the HotkeyManager and the two maps between bindings and hotkey ids.
class NativeKeysState::Manager {
 public:
  explicit Manager(zorla_keys::HotkeyManager hotkeys) : hotkeys_(std::move(hotkeys)) {}

  // Hands every pending hotkey event of a known id to `on_event`, until a shutdown is asked for.
  void dispatch_events(const EventHandler& on_event, const std::atomic<bool>& stopping) {
    while (!stopping.load()) {
      auto event = hotkeys_->try_recv();
      if (!event) return;
      auto found = hotkey_bindings_.find(event->id);
      if (found == hotkey_bindings_.end()) continue;  // unregistered while it was queued
      // These references into the map stay valid while the handler runs: the map changes only when
      // this thread carries out a command, and a request made from the handler is refused.
      const auto& [binding_id, shortcut] = found->second;
      const bool pressed = event->state == zorla_keys::HotkeyState::Pressed;
      log()->debug("native-keys event: binding={}, hotkey={}, state={}", binding_id, shortcut,
                   zorla_keys::debug_name(event->state));
      if (on_event) on_event(binding_id, shortcut, pressed);
    }
  }

  // A binding that is registered already gives up its old hotkey first, so no stale grab keeps firing.
  base::Status register_binding(const std::string& binding_id, const std::string& shortcut) {
    // Parsed before the old hotkey is given up, so a text that cannot be read leaves the earlier
    // registration in place.
    auto hotkey = zorla_keys::Hotkey::parse(shortcut);
    if (!hotkey) return base::err("Failed to parse hotkey '" + shortcut + "': " + std::string(hotkey.error()));
    if (binding_hotkeys_.count(binding_id)) {
      if (auto removed = unregister_binding(binding_id); !removed) return removed;
    }
    auto id = hotkeys_->register_hotkey(hotkey.value());
    if (!id) return base::err("Failed to register hotkey: " + std::string(id.error()));
    binding_hotkeys_[binding_id] = id.value();
    hotkey_bindings_[id.value()] = {binding_id, shortcut};
    log()->debug("Registered native-keys shortcut: {} -> {}", binding_id, zorla_keys::debug_string(hotkey.value()));
    return base::ok_status();
  }

  base::Status unregister_binding(const std::string& binding_id) {
    auto found = binding_hotkeys_.find(binding_id);
    if (found == binding_hotkeys_.end()) return base::ok_status();
    const auto id = found->second;
    binding_hotkeys_.erase(found);
    if (auto removed = hotkeys_->unregister(id); !removed)
      return base::err("Failed to unregister hotkey: " + std::string(removed.error()));
    hotkey_bindings_.erase(id);
    log()->debug("Unregistered native-keys shortcut: {}", binding_id);
    return base::ok_status();
  }

  base::Status refresh(const ManagerFactory& make_manager, const ShortcutPairs& pairs) {
    // The new manager is made while the old one still stands, so if that fails the old
    // registrations are left untouched.
    auto fresh = make_manager();
    if (!fresh) return base::err("Failed to recreate HotkeyManager: " + std::string(fresh.error()));
    hotkeys_.reset();
    hotkeys_.emplace(std::move(fresh.value()));
    // The old ids belong to the manager just dropped. A leftover entry would make register_binding
    // ask the new manager to release an id it never gave out.
    binding_hotkeys_.clear();
    hotkey_bindings_.clear();
    std::string failures;
    for (const auto& [binding_id, shortcut] : pairs) {
      if (auto registered = register_binding(binding_id, shortcut); !registered) {
        log()->error("Failed to re-register native-keys shortcut '{}' after refresh: {}", binding_id,
                     registered.error());
        if (!failures.empty()) failures += "; ";
        failures += binding_id + ": " + std::string(registered.error());
      }
    }
    // One failure does not stop the rest. With three pairs of different ids of which only "a"
    // fails, the text begins "Re-registered 2/3 shortcuts; failures: a: ".
    if (!failures.empty())
      return base::err("Re-registered " + std::to_string(binding_hotkeys_.size()) + "/" + std::to_string(pairs.size()) +
                       " shortcuts; failures: " + failures);
    log()->info("native-keys HotkeyManager recreated and shortcuts re-registered");
    return base::ok_status();
  }

 private:
  std::optional<zorla_keys::HotkeyManager> hotkeys_;
  std::map<std::string, zorla_keys::HotkeyId> binding_hotkeys_;
  std::map<zorla_keys::HotkeyId, std::pair<std::string, std::string>> hotkey_bindings_;
};

struct NativeKeysState::Shared {
  explicit Shared(Options given) : options(std::move(given)) {}

  // False once the manager thread is gone.
  bool push(Command command) {
    {
      // The manager closes the queue under this same lock, so a command is either queued before
      // that and dropped with the rest, or refused here; none is left in a queue nobody reads.
      std::lock_guard lock(queue_lock);
      if (receiver_gone) return false;
      queue.push_back(std::move(command));
    }
    queue_ready.notify_one();
    return true;
  }

  // The next command within `wait`; nothing on a time-out.
  std::optional<Command> next_command(std::chrono::milliseconds wait) {
    std::unique_lock lock(queue_lock);
    queue_ready.wait_for(lock, wait, [this] { return !queue.empty(); });
    if (queue.empty()) return std::nullopt;
    Command command = std::move(queue.front());
    queue.pop_front();
    return command;
  }

  const Options options;
  // Set by shutdown(): no event is handed on once it is, and a thread let go by it logs nothing more.
  std::atomic<bool> stopping{false};
  std::atomic<bool> let_go{false};
  std::mutex queue_lock;
  std::condition_variable queue_ready;
  std::deque<Command> queue;
  bool receiver_gone = false;
};

NativeKeysState::NativeKeysState(Options options) : shared_(std::make_shared<Shared>(std::move(options))) {
  // The lambda's own copy of the pointer keeps Shared alive for a detached thread after this
  // object is gone; run_manager is static and gets nothing else of the object.
  manager_thread_ = std::thread([shared = shared_] { run_manager(*shared); });
  // Kept separately because `manager_thread_` no longer names its thread once joined or detached,
  // and request() still compares against it.
  manager_thread_id_ = manager_thread_.get_id();
}

NativeKeysState::~NativeKeysState() { shutdown(); }

void NativeKeysState::shutdown() {
  // Set before the command is pushed: dispatch_events checks the flag before each event, so at
  // most the event in hand is still delivered. Commands queued ahead of the shutdown are still
  // carried out.
  shared_->stopping.store(true);
  shared_->push(Command{Kind::Shutdown, {}, {}, {}, nullptr});
  std::lock_guard lock(thread_lock_);
  if (!manager_thread_.joinable()) return;
  // Asked from a handler on the manager thread itself: it ends at its next look at the queue, on the
  // options and queue it holds a share of, and touches nothing else.
  if (manager_thread_.get_id() == std::this_thread::get_id()) {
    shared_->let_go.store(true);
    manager_thread_.detach();
  } else {
    manager_thread_.join();
  }
}

base::Status NativeKeysState::request(Command command, const char* what) {
  // The handler runs on the manager thread: waiting there for the manager's own answer would never end.
  if (std::this_thread::get_id() == manager_thread_id_)
    return base::err(std::string("Cannot wait for a ") + what + " response on the native-keys manager thread");
  command.reply = std::make_shared<std::promise<base::Status>>();
  auto answer = command.reply->get_future();
  // The command moves into the queue with the only reference to the promise. If it is dropped
  // unanswered, the promise breaks, the wait ends at once and get() throws; a reference kept here
  // would make the wait run to its time-out.
  if (!shared_->push(std::move(command))) return base::err(std::string("Failed to send ") + what + " command");
  // A time-out does not withdraw the command: it can still be carried out later, and its answer
  // then goes to nobody.
  if (answer.wait_for(shared_->options.reply_timeout) != std::future_status::ready)
    return base::err(std::string("Timed out waiting for ") + what + " response");
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return base::err(std::string("Failed to receive ") + what + " response");
  }
}

base::Status NativeKeysState::send_native_register(const ShortcutBinding& binding) {
  return request(Command{Kind::Register, binding.id, binding.current_binding, {}, nullptr}, "register");
}

base::Status NativeKeysState::send_native_unregister(const std::string& binding_id) {
  return request(Command{Kind::Unregister, binding_id, {}, {}, nullptr}, "unregister");
}

base::Status NativeKeysState::send_native_refresh(ShortcutPairs pairs) {
  return request(Command{Kind::Refresh, {}, {}, std::move(pairs), nullptr}, "refresh");
}

void NativeKeysState::run_manager(Shared& shared) {
  base::name_this_thread("native-keys");
  log()->info("native-keys manager thread started");
  auto created = shared.options.make_manager();
  std::optional<Manager> manager;
  if (created) {
    manager.emplace(std::move(created.value()));
  } else {
    // Without a manager the loop below is skipped and the queue is closed, so requests fail early
    // instead of running to their time-out.
    log()->error("Failed to create HotkeyManager: {}", created.error());
  }
  while (manager) {
    manager->dispatch_events(shared.options.on_event, shared.stopping);
    // A new command ends this wait at once, but a hotkey event does not: on an idle queue it can
    // sit for about 10 ms until the next look.
    auto command = shared.next_command(std::chrono::milliseconds(10));
    if (!command) continue;
    if (command->kind == Kind::Shutdown) break;
    base::Status result =
        command->kind == Kind::Register     ? manager->register_binding(command->binding_id, command->shortcut)
        : command->kind == Kind::Unregister ? manager->unregister_binding(command->binding_id)
                                            : manager->refresh(shared.options.make_manager, command->pairs);
    if (command->reply) command->reply->set_value(std::move(result));
  }
  {
    // Requests still queued are dropped unanswered: their senders learn that no answer comes.
    std::lock_guard lock(shared.queue_lock);
    shared.receiver_gone = true;
    shared.queue.clear();
  }
  // Destroyed on this thread before it ends, so a shutdown() that joins returns only after the
  // hotkeys are gone.
  manager.reset();
  if (!shared.let_go.load()) log()->info("native-keys manager thread stopped");
}

}  // namespace velmar::shortcut
