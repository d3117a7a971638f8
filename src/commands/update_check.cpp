/*
 * Tests the store, the setting and the event bus in that order, so with update checks switched off
 * the answer is null even when there is no bus.
 */
#include "commands/update_check.h"

#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "base/event_emitter.h"

namespace velmar::commands {

Answer trigger_update_check(CommandContext&, const Args&, OptionalStore store,
                            std::shared_ptr<base::EventEmitter> events) {
  if (!store) return base::err("the settings store is not installed");
  if (!settings::get_settings(*store).update_checks_enabled) return ok_null();
  if (!events) return base::err("no event bus to announce the update check on");
  events->emit("check-for-updates", nullptr);
  return ok_null();
}

}  // namespace velmar::commands
