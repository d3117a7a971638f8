/*
 * Goes through a table of the required managers and turns the first null one into an error, so
 * that code given a checked set can use those pointers without testing each.
 */
#include "dictation/managers.h"

namespace velmar::dictation {

base::Status check_dictation_managers(const DictationManagers& managers) {
  // The order of the rows decides which name is reported: with the recorder and the tray both
  // missing, the error names the recording manager. A manager that becomes required needs a row
  // here.
  const struct {
    bool present;
    const char* what;
  } needed[] = {
      {managers.recorder != nullptr, "the recording manager"},
      {managers.transcription != nullptr, "the transcription manager"},
      {managers.history != nullptr, "the history manager"},
      {managers.runtime != nullptr, "the runtime"},
      {managers.environment != nullptr, "the dictation environment"},
      {managers.settings != nullptr, "the settings store"},
      {managers.events != nullptr, "the event bus"},
      {managers.overlay != nullptr, "the overlay"},
      {managers.tray != nullptr, "the tray icon"},
      {managers.sounds != nullptr, "the feedback sounds"},
      {managers.shortcuts != nullptr, "the shortcut control"},
      {managers.mute_gate != nullptr, "the mute gate"},
      {managers.counter != nullptr, "the dictation counter"},
  };
  for (const auto& one : needed)
    if (!one.present) return base::err(std::string(one.what) + " is not registered");
  return base::ok_status();
}

}  // namespace velmar::dictation
