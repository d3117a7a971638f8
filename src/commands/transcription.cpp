/*
 * Answers questions about accelerators and the loaded model as JSON and unloads the model on
 * request, leaving the work to the transcription manager and the runtime's pool.
 */
#include "commands/transcription.h"

#include "commands/command_body.h"
#include "managers/transcription/accelerators.h"
#include "shellkit/runtime.h"

namespace velmar::commands {

// The command still waits for the list: `get()` blocks until the pool has produced it. Without a
// runtime, the listing runs on the calling thread.
Answer get_available_accelerators(CommandContext&, const Args&, std::shared_ptr<shellkit::Runtime> runtime) {
  // The first listing loads the graphics driver: it belongs on the blocking pool.
  if (runtime)
    return transcription::to_json(runtime->spawn_blocking(&transcription::collect_available_accelerators).get());
  return transcription::to_json(transcription::collect_available_accelerators());
}

Answer get_model_load_status(CommandContext&, const Args&, transcription::TranscriptionManager& manager) {
  return transcription::to_json(manager.get_model_load_status());
}

Answer unload_model_manually(CommandContext& ctx, const Args&,
                             std::shared_ptr<transcription::TranscriptionManager> manager) {
  // This manager arrives as a pointer that may be null, so it is tested here; the error text names
  // the command that was called.
  if (!manager)
    return base::err(state_not_managed_text(ManagedState<transcription::TranscriptionManager>::field, ctx.command));
  if (auto unloaded = manager->unload_model(); !unloaded) return base::err(unloaded.error());
  return ok_null();
}

Answer get_transcription_model_status(CommandContext&, const Args&, transcription::TranscriptionManager& manager) {
  auto current = manager.get_current_model();
  return current ? nlohmann::ordered_json(*current) : nlohmann::ordered_json(nullptr);
}

Answer is_model_loading(CommandContext&, const Args&, transcription::TranscriptionManager& manager) {
  return nlohmann::ordered_json(!manager.get_current_model().has_value());
}

}  // namespace velmar::commands
