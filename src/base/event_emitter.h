#pragma once
// The event bus as the backend sees it: named events with a JSON payload, to every window or to one
// window by label. The shell implements it on the GTK thread; tests use a recording fake.
#include <nlohmann/json.hpp>

#include <string>

namespace base {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  virtual void emit_to(const std::string& window_label, const std::string& event,
                       const nlohmann::ordered_json& payload) = 0;
};

}  // namespace base
