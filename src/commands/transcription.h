#pragma once
// The transcription manager's status and unload commands, and the accelerator choices.
#include "commands/command_context.h"
#include "managers/transcription/transcription_manager.h"
#include "shellkit/runtime.h"

#include <memory>

namespace velmar::commands {

Answer get_available_accelerators(CommandContext&, const Args&, std::shared_ptr<shellkit::Runtime>);

// → ModelLoadStatus: whether an engine is loaded now, and the id of the model last loaded.
Answer get_model_load_status(CommandContext&, const Args&, transcription::TranscriptionManager&);
// → null; the manager is looked up here because the command declares none of its own.
Answer unload_model_manually(CommandContext&, const Args&, std::shared_ptr<transcription::TranscriptionManager>);
// → the id of the loaded model, or null.
Answer get_transcription_model_status(CommandContext&, const Args&, transcription::TranscriptionManager&);
// → true while no model is loaded (the pages read it as "not ready yet").
Answer is_model_loading(CommandContext&, const Args&, transcription::TranscriptionManager&);

}  // namespace velmar::commands
