#include "commands/transcription.h"

#include "managers/transcription/accelerators.h"
#include "shellkit/runtime.h"

namespace velmar::commands {

Answer get_available_accelerators(CommandContext& ctx, const Args&) {
  // The first listing loads the graphics driver: it belongs on the blocking pool.
  if (auto runtime = ctx.state.try_get<shellkit::Runtime>())
    return transcription::to_json(runtime->spawn_blocking(&transcription::collect_available_accelerators).get());
  return transcription::to_json(transcription::collect_available_accelerators());
}

}  // namespace velmar::commands
