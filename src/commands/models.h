#pragma once
// The model catalogue and download commands as the dispatcher calls them, the ModelManager looked up by type.
#include "base/event_emitter.h"
#include "commands/command_context.h"
#include "commands/setting_services.h"
#include "managers/model/model_manager.h"

namespace velmar::commands {

// → list of ModelInfo.
Answer get_available_models(CommandContext&, const Args&, model::ModelManager&);
// Argument "modelId" → ModelInfo, or null for an id the catalogue lacks.
Answer get_model_info(CommandContext&, const Args&, model::ModelManager&);
// Argument "modelId" → null once the model is downloaded, verified and installed (or the download was
// cancelled). A failure is also announced as "model-download-failed" with "model_id", "error" (the answer's
// text) and "offline" (true when no address's host name could be looked up), so a page can say it briefly.
Answer download_model(CommandContext&, const Args&, model::ModelManager&, std::shared_ptr<base::EventEmitter>);
// Argument "modelId" → null, for any id.
Answer cancel_download(CommandContext&, const Args&, model::ModelManager&);
// → the selected model's id, "" when none.
Answer get_current_model(CommandContext&, const Args&, OptionalStore);
// → whether some catalogue entry is downloaded (both commands ask the same).
Answer has_any_models_available(CommandContext&, const Args&, model::ModelManager&);
Answer has_any_models_or_downloads(CommandContext&, const Args&, model::ModelManager&);

}  // namespace velmar::commands
