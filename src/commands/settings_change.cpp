#include "commands/settings_change.h"

#include "settings/settings_access.h"

namespace velmar::commands::settings_change {

Answer try_change(CommandContext& ctx, const std::function<base::Status(settings::AppSettings&)>& edit) {
  auto store = ctx.state.try_get<settings::SettingsStore>();
  if (!store) return base::err(kNoStore);
  auto stored = settings::try_update_settings(*store, edit);
  if (!stored) return base::err(stored.error());
  return ok_null();
}

Answer change(CommandContext& ctx, const std::function<void(settings::AppSettings&)>& edit) {
  return try_change(ctx, [&](settings::AppSettings& s) {
    edit(s);
    return base::ok_status();
  });
}

const SettingEffects& effects(CommandContext& ctx) {
  static const SettingEffects none;
  auto registered = ctx.state.try_get<SettingEffects>();
  return registered ? *registered : none;
}

}  // namespace velmar::commands::settings_change
