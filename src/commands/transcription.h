#pragma once
// Transcription commands that need no loaded model.
#include "commands/command_context.h"

namespace velmar::commands {

Answer get_available_accelerators(CommandContext&, const Args&);

}  // namespace velmar::commands
