#pragma once
// Which page listens to which event: each listener has an id per window, given when the page asks to
// listen. Emitting turns into one delivery script per window that has listeners for the event.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shellkit {

class EventListeners {
 public:
  // Registers a listener of `window_label` for `event`; answers its id.
  std::uint32_t listen(const std::string& window_label, const std::string& event);
  void unlisten(const std::string& window_label, const std::string& event, std::uint32_t id);
  // A reloaded or closed page loses its listeners.
  void forget_window(const std::string& window_label);

  // The listener ids of `window_label` for `event`, in registration order.
  std::vector<std::uint32_t> ids(const std::string& window_label, const std::string& event) const;

 private:
  mutable std::mutex lock_;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::map<std::string, std::vector<std::uint32_t>>> by_window_;
};

// The page-side call that delivers `event` with `payload` to the listeners `ids`.
std::string event_delivery_script(const std::string& event, const nlohmann::ordered_json& payload,
                                  const std::vector<std::uint32_t>& ids);

}  // namespace shellkit
