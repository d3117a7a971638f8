#pragma once
// The native half of the page bridge, without GTK: message parsing, reply envelopes, the script that
// defines the bridge objects in a page, event delivery scripts and the per-web-view listener table.
//
// Page -> native: window.webkit.messageHandlers.shellkit.postMessage(text), text = JSON
//   {"cmd": <command name>, "args": <object>, "options": <anything, ignored>}
// Reply (the returned promise resolves with it): {"ok": true, "value": <answer>} or
//   {"ok": false, "error": <error value>}
// Native -> page events: evaluate event_delivery_script(), which calls
//   window.__SHELLKIT_INTERNALS__.deliverEvent({"event": <name>, "payload": <value>}, [<event id>...])
// Shell commands of the events: "shellkit:event.listen" {event, target, handler} answers the new event
//   id; "shellkit:event.unlisten" {event, eventId} answers null.
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shellkit::web {

inline constexpr std::string_view kBridgeHandlerName = "shellkit";

struct BridgeCall {
  std::string cmd;
  nlohmann::json args;  // always an object
};

base::Result<BridgeCall> parse_bridge_call(std::string_view message);
std::string bridge_answer(const nlohmann::ordered_json& value);
std::string bridge_error(const nlohmann::ordered_json& error);

// The document-start script of a web view: the embedded bridge source applied to this window's facts.
std::string bridge_init_script(std::string_view bridge_source, std::string_view window_label);

// Event names: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

std::string event_delivery_script(std::string_view event, const nlohmann::ordered_json& payload,
                                  const std::vector<std::uint64_t>& ids);

// Whose emissions a listener receives.
struct EventTarget {
  enum class Kind { Any, Window, AnyLabel };
  Kind kind = Kind::Any;
  std::string label;
};

base::Result<EventTarget> parse_event_target(const nlohmann::json& target);

// The listeners of one web view, kept by the shell on the GTK thread.
class EventListenerTable {
 public:
  // Arguments of "shellkit:event.listen": {event, target, handler}; answers the event id.
  base::Result<std::uint64_t> listen(const nlohmann::json& args);
  // Arguments of "shellkit:event.unlisten": {event, eventId}. Removing an unknown id is harmless.
  base::Status unlisten(const nlohmann::json& args);
  // Ids of the listeners of `event` that an emission reaches: to every window when `to_label` is
  // empty, else to the window of that label.
  std::vector<std::uint64_t> listeners_for(std::string_view event, std::optional<std::string_view> to_label) const;

 private:
  struct Listener {
    std::uint64_t id;
    EventTarget target;
  };
  std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
  std::uint64_t next_id_ = 1;
};

}  // namespace shellkit::web
