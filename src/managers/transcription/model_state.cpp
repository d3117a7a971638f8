#include "managers/transcription/model_state.h"

namespace velmar::transcription {
namespace {

nlohmann::ordered_json nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const ModelStateEvent& event) {
  nlohmann::ordered_json out;
  out["event_type"] = event.event_type;
  out["model_id"] = nullable(event.model_id);
  out["model_name"] = nullable(event.model_name);
  out["error"] = nullable(event.error);
  return out;
}

nlohmann::ordered_json to_json(const ModelLoadStatus& status) {
  nlohmann::ordered_json out;
  out["is_loaded"] = status.is_loaded;
  out["current_model"] = nullable(status.current_model);
  return out;
}

}  // namespace velmar::transcription
