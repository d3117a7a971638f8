#pragma once
// The desktop's page for the microphone's privacy settings, where the desktop has one (GNOME's settings
// program). Started by argument vector, never through a shell, and not waited for.
#include "base/result.h"

namespace platform {

// Fails with the reason when no such page exists here or the program cannot be started.
base::Status open_microphone_privacy_page();

}  // namespace platform
