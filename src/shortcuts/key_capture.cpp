/*
 * Polls a key listener on a thread of its own and sends each key event to the pages. start() makes
 * the listener, sets both flags and starts run(), which loops until stop() clears `running_` or
 * the time limit passes. `lock_` makes start and stop take turns, and run() never takes it, so
 * stop() can hold it while joining the thread. `listener_` has a separate lock because the thread
 * itself drops it at the limit.
 */
#include "shortcuts/key_capture.h"

#include "base/ascii_text.h"
#include "base/log.h"
#include "base/thread_name.h"

namespace velmar::shortcut {
namespace {

using zorla_keys::Modifiers;

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::shortcut::native_keys"); }

}  // namespace

nlohmann::ordered_json native_keys_event_payload(const zorla_keys::KeyEvent& event) {
  struct Group {
    Modifiers both;
    const char* name;
  };
  static constexpr Group groups[] = {
      {Modifiers::CTRL, "ctrl"}, {Modifiers::OPT, "alt"}, {Modifiers::SHIFT, "shift"}, {Modifiers::CMD, "super"}};
  auto modifiers = nlohmann::ordered_json::array();
  // A left Ctrl held alone is not listed, as the group needs both sides, yet it does count in
  // `hotkey_string`, which is built from the event's modifiers as they are.
  for (const auto& group : groups)
    if (event.modifiers.contains(group.both)) modifiers.push_back(group.name);
  if (event.modifiers.contains(Modifiers::FN)) modifiers.push_back("fn");

  nlohmann::ordered_json key = nullptr;
  if (event.key) key = base::ascii::lower(zorla_keys::display_text(*event.key));

  std::string hotkey_string;
  if (event.key || !event.modifiers.empty()) {
    // Fn is never written: with Fn alone the text stays empty.
    zorla_keys::Hotkey hotkey{event.modifiers.without(Modifiers::FN), event.key};
    if (hotkey.key || !hotkey.modifiers.empty()) hotkey_string = hotkey.to_hotkey_string();
  }
  return {{"modifiers", modifiers}, {"key", key}, {"is_key_down", event.is_key_down}, {"hotkey_string", hotkey_string}};
}

KeyCapture::KeyCapture(KeyCaptureOptions options, std::shared_ptr<base::EventEmitter> events)
    : options_(std::move(options)), events_(std::move(events)) {}

KeyCapture::~KeyCapture() { stop(); }

base::Status KeyCapture::start(const std::string& binding_id) {
  std::lock_guard lock(lock_);
  if (active_.load()) return base::err("Already recording");
  // A capture that ended by itself still has its thread to collect.
  if (thread_.joinable()) thread_.join();
  // The join above has to come first: a thread that reached the limit clears `active_` before it
  // drops the listener, and could otherwise drop the new one made here.
  auto listener = options_.make_listener();
  if (!listener) return base::err("Failed to create keyboard listener: " + listener.error());
  {
    std::lock_guard held(listener_lock_);
    listener_.emplace(std::move(listener.value()));
  }
  binding_id_ = binding_id;
  // Set before the thread starts, since run() ends at once if it finds `running_` false.
  active_.store(true);
  running_.store(true);
  thread_ = std::thread([this, started = options_.now()] { run(started); });
  log()->debug("Started native-keys recording mode");
  return base::ok_status();
}

void KeyCapture::stop() {
  std::lock_guard lock(lock_);
  active_.store(false);
  // Cleared before the join, because run() ends only on this flag or at the limit.
  running_.store(false);
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard held(listener_lock_);
    listener_.reset();
  }
  binding_id_.reset();
  log()->debug("Stopped native-keys recording mode");
}

void KeyCapture::run(std::chrono::steady_clock::time_point started) {
  base::name_this_thread("key-capture");
  while (running_.load()) {
    if (options_.now() - started >= options_.limit) {
      log()->info("Key capture ended: no stop within {}s", options_.limit.count() / 1000.0);
      active_.store(false);
      running_.store(false);
      std::lock_guard held(listener_lock_);
      listener_.reset();  // the session's keys are no longer watched
      break;
    }
    std::optional<zorla_keys::KeyEvent> event;
    {
      std::lock_guard held(listener_lock_);
      if (listener_) event = listener_->try_recv();
    }
    if (!event) {
      // Sleeps only when nothing is pending, so queued events go out back to back.
      std::this_thread::sleep_for(options_.poll);
      continue;
    }
    // Key events are what the user types: never above debug.
    log()->debug("Captured key event: {}", zorla_keys::debug_string(*event));
    if (events_) events_->emit("native-keys-event", native_keys_event_payload(*event));
  }
  log()->debug("Recording loop ended");
}

}  // namespace velmar::shortcut
