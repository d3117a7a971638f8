#pragma once
// The update check the pages may ask for: it only announces "check-for-updates"; nothing is downloaded.
#include "base/event_emitter.h"
#include "commands/command_context.h"
#include "commands/setting_services.h"

namespace velmar::commands {

// With `update_checks_enabled` on, emits "check-for-updates" (no payload) to every window.
Answer trigger_update_check(CommandContext&, const Args&, OptionalStore, std::shared_ptr<base::EventEmitter>);

}  // namespace velmar::commands
