#include "platform/privacy_page.h"

#include "platform/child_process.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

constexpr const char* kSettingsProgram = "gnome-control-center";
constexpr const char* kMicrophonePanel = "microphone";

}  // namespace

base::Status open_microphone_privacy_page() {
  const char* path = std::getenv("PATH");
  auto program =
      find_program(kSettingsProgram, program_search_from({}, path ? std::optional<std::string>(path) : std::nullopt));
  if (!program) return base::err("this desktop has no microphone privacy page");
  // Not waited for: the settings window lives as long as the user keeps it open.
  return start_detached(*program, {kSettingsProgram, kMicrophonePanel});
}

}  // namespace platform
