#include "commands/update_check.h"

#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "base/event_emitter.h"

namespace velmar::commands {

Answer trigger_update_check(CommandContext& ctx, const Args&) {
  auto store = ctx.state.try_get<settings::SettingsStore>();
  if (!store) return base::err("the settings store is not installed");
  if (!settings::get_settings(*store).update_checks_enabled) return ok_null();
  auto events = ctx.state.try_get<base::EventEmitter>();
  if (!events) return base::err("no event bus to announce the update check on");
  events->emit("check-for-updates", nullptr);
  return ok_null();
}

}  // namespace velmar::commands
