/*
 * Records listener ids per window and event under one lock, and renders the script that delivers
 * an event to them. The two halves do not call each other: the lookup returns a copy of the ids,
 * so a script can be built from it without holding the lock, and a listener removed in between may
 * still be named in it.
 */
#include "shellkit/event_listeners.h"

#include <algorithm>

namespace shellkit {

std::uint32_t EventListeners::listen(const std::string& window_label, const std::string& event) {
  std::lock_guard guard(lock_);
  // One counter serves all windows, so a reloaded page does not get its old ids again unless the
  // 32-bit counter wraps.
  auto id = next_id_++;
  by_window_[window_label][event].push_back(id);
  return id;
}

void EventListeners::unlisten(const std::string& window_label, const std::string& event, std::uint32_t id) {
  std::lock_guard guard(lock_);
  auto window = by_window_.find(window_label);
  if (window == by_window_.end()) return;
  auto list = window->second.find(event);
  if (list == window->second.end()) return;
  std::erase(list->second, id);
}

void EventListeners::forget_window(const std::string& window_label) {
  std::lock_guard guard(lock_);
  by_window_.erase(window_label);
}

std::vector<std::uint32_t> EventListeners::ids(const std::string& window_label, const std::string& event) const {
  std::lock_guard guard(lock_);
  auto window = by_window_.find(window_label);
  if (window == by_window_.end()) return {};
  auto list = window->second.find(event);
  return list == window->second.end() ? std::vector<std::uint32_t>{} : list->second;
}

std::string event_delivery_script(const std::string& event, const nlohmann::ordered_json& payload,
                                  const std::vector<std::uint32_t>& ids) {
  nlohmann::json record = {{"event", event}, {"payload", payload}};
  nlohmann::json id_list = ids;
  // JSON is a JavaScript literal; the replacement handler keeps a stray invalid byte from failing the emit.
  auto dump = [](const nlohmann::json& j) { return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace); };
  // The && guard makes the script do nothing in a page that lacks the internals object.
  return "window.__SHELLKIT_INTERNALS__&&window.__SHELLKIT_INTERNALS__.deliverEvent(" + dump(record) + "," +
         dump(id_list) + ");";
}

}  // namespace shellkit
