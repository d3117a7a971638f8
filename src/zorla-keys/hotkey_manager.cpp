/*
 * Runs one matcher thread that takes key events from the listener, matches them against the
 * registry and queues the results for try_recv. Registering and unregistering happen on the
 * caller's thread, so the registry mutex guards the registry on both sides. The block set is
 * shared with the listener and is kept in step with the registry. Shutdown has a fixed order:
 * clear the flag, wake the thread, join it, then destroy the shared state.
 */
#include "zorla-keys/hotkey_manager.h"

#include "base/thread_name.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace zorla_keys {

// Lives on the heap so that its address stays the same when the manager is moved; the matcher
// thread holds a plain pointer to it.
struct HotkeyManager::Shared {
  explicit Shared(KeyListener key_listener) : listener(std::move(key_listener)) {}

  std::mutex registry_mutex;  // always taken before the block set's lock
  HotkeyRegistry registry;
  std::shared_ptr<BlockSet> blocked;
  Channel<HotkeyEvent> events;
  std::atomic<bool> running{true};
  KeyListener listener;
  std::thread matcher;
};

namespace {

// Longest single wait for an event; after it the matcher checks the running flag again.
constexpr std::chrono::milliseconds kReceiveWait{100};

}  // namespace

void HotkeyManager::run_matcher(Shared& s) {
  KeyEvent event;
  while (s.running.load()) {
    const RecvStatus status = s.listener.recv_timeout(event, kReceiveWait);
    if (status == RecvStatus::TimedOut) continue;
    if (status == RecvStatus::Closed) break;
    std::lock_guard lock(s.registry_mutex);
    bool delivered = true;
    // Once a send fails, the short circuit skips the remaining events and the loop below ends the
    // thread.
    for (const HotkeyEvent& matched : match_event(s.registry, event)) delivered = delivered && s.events.send(matched);
    if (!delivered) break;
  }
}

Result<HotkeyManager> HotkeyManager::create() {
  return create([](std::shared_ptr<BlockSet> blocked) { return KeyListener::with_block_set(std::move(blocked)); });
}

Result<HotkeyManager> HotkeyManager::create(const ListenerFactory& make_listener) {
  auto blocked = std::make_shared<BlockSet>();
  Result<KeyListener> listener = make_listener(blocked);
  if (!listener) return listener.failure();
  auto shared = std::make_unique<Shared>(std::move(listener).value());
  shared->blocked = std::move(blocked);
  Shared* s = shared.get();
  s->matcher = std::thread([s] {
    base::name_this_thread("hotkey-matcher");
    try {
      run_matcher(*s);
    } catch (...) {
      // Nothing escapes the thread; the manager then delivers no more events.
    }
    // Reached after a normal end and after an exception alike, so the receiving side learns that
    // no more events will come.
    s->events.close_sender();
  });
  return HotkeyManager(std::move(shared));
}

HotkeyManager::HotkeyManager(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
HotkeyManager::HotkeyManager(HotkeyManager&&) noexcept = default;

HotkeyManager& HotkeyManager::operator=(HotkeyManager&& other) noexcept {
  if (this != &other) {
    // The old matcher must be joined before its Shared is replaced, because it still uses that
    // object.
    stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

HotkeyManager::~HotkeyManager() { stop(); }

void HotkeyManager::stop() {
  if (!shared_) return;
  // The flag is cleared before the wake-up; the other way round, the matcher could wake, still see
  // true and start another wait.
  shared_->running = false;
  shared_->listener.interrupt_wait();
  if (shared_->matcher.joinable()) shared_->matcher.join();
  shared_.reset();  // the listener goes last: its thread ends and its grabs are released
}

Result<HotkeyId> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(shared_->registry_mutex);
  HotkeyRegistry& registry = shared_->registry;
  // The map is keyed by id, so finding an equal hotkey takes a scan.
  for (const auto& [id, registered] : registry.hotkeys) {
    if (registered == hotkey) {
      return hotkey_error(HotkeyErrorKind::AlreadyRegistered,
                          hotkey.display_text() + " (id: " + debug_string(id) + ")");
    }
  }
  // The block set comes first because it can refuse; a refusal then uses up no id and leaves the
  // registry untouched.
  Status blocked = shared_->blocked->insert(hotkey);
  if (!blocked) return blocked.failure();
  const HotkeyId id{registry.next_id++};
  registry.hotkeys.emplace(id, hotkey);
  return id;
}

Status HotkeyManager::unregister(HotkeyId id) {
  std::lock_guard lock(shared_->registry_mutex);
  HotkeyRegistry& registry = shared_->registry;
  auto found = registry.hotkeys.find(id);
  if (found == registry.hotkeys.end()) return hotkey_not_found(id);
  // Copied because erasing the entry destroys the hotkey that the block set still needs.
  const Hotkey hotkey = found->second;
  registry.hotkeys.erase(found);
  // An id left in active would make match_event's at() throw on the next release, which would end
  // the matcher thread.
  registry.active.erase(id);
  shared_->blocked->erase(hotkey);
  return ok_status();
}

std::optional<HotkeyEvent> HotkeyManager::try_recv() { return shared_ ? shared_->events.try_recv() : std::nullopt; }

}  // namespace zorla_keys
