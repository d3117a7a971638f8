#pragma once
// The payload of "model-state-changed" and the answer of the model-load status command.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velmar::transcription {

inline constexpr const char* kModelStateChanged = "model-state-changed";

struct ModelStateEvent {
  std::string event_type;  // loading_started, loading_completed, loading_failed, unloaded, selection_changed
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
};

struct ModelLoadStatus {
  bool is_loaded = false;
  std::optional<std::string> current_model;
};

// Keys in declaration order; absent values are null.
nlohmann::ordered_json to_json(const ModelStateEvent& event);
nlohmann::ordered_json to_json(const ModelLoadStatus& status);

}  // namespace velmar::transcription
