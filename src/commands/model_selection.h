#pragma once
// Choosing and deleting the active speech model: the settings' selection, the catalogue and the loaded model
// change together.
#include "base/event_emitter.h"
#include "commands/command_context.h"
#include "commands/setting_services.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"

namespace velmar::commands {

// Argument "modelId" → null once the model is selected and (unless the unload setting is "immediately")
// loaded. A failed load restores the previous selection.
Answer set_active_model(CommandContext&, const Args&, model::ModelManager&, transcription::TranscriptionManager&,
                        OptionalStore, std::shared_ptr<base::EventEmitter>);
// Argument "modelId" → null; deleting the selected model unloads the loaded model and clears the selection
// first.
Answer delete_model(CommandContext&, const Args&, model::ModelManager&, transcription::TranscriptionManager&,
                    OptionalStore);

}  // namespace velmar::commands
