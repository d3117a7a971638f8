#include "dictation/managers.h"

namespace velmar::dictation {

base::Status check_dictation_managers(const DictationManagers& managers) {
  const struct {
    bool present;
    const char* what;
  } needed[] = {
      {managers.recorder != nullptr, "the recording manager"},
      {managers.transcription != nullptr, "the transcription manager"},
      {managers.history != nullptr, "the history manager"},
      {managers.runtime != nullptr, "the runtime"},
      {managers.environment != nullptr, "the dictation environment"},
  };
  for (const auto& one : needed)
    if (!one.present) return base::err(std::string(one.what) + " is not registered");
  return base::ok_status();
}

}  // namespace velmar::dictation
