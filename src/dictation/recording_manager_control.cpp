/*
 * Turns the manager's optional pair into the flow's StoppedRecording; an empty result stays empty.
 */
#include "dictation/recording_manager_control.h"

namespace velmar::dictation {

std::optional<StoppedRecording> RecordingManagerControl::stop_recording(const std::string& binding_id) {
  auto stopped = manager_->stop_recording(binding_id);
  if (!stopped) return std::nullopt;
  return StoppedRecording{std::move(stopped->first), stopped->second};
}

}  // namespace velmar::dictation
