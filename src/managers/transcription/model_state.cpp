/*
 * Builds the JSON of the model events and of the load status, writing a key even when its value is
 * absent.
 */
#include "managers/transcription/model_state.h"

#include "base/json_text.h"

namespace velmar::transcription {
nlohmann::ordered_json to_json(const ModelStateEvent& event) {
  nlohmann::ordered_json out;
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys.
  out["event_type"] = event.event_type;
  out["model_id"] = base::json_or_null(event.model_id);
  out["model_name"] = base::json_or_null(event.model_name);
  out["error"] = base::json_or_null(event.error);
  return out;
}

nlohmann::ordered_json to_json(const ModelLoadStatus& status) {
  nlohmann::ordered_json out;
  out["is_loaded"] = status.is_loaded;
  out["current_model"] = base::json_or_null(status.current_model);
  return out;
}

}  // namespace velmar::transcription
