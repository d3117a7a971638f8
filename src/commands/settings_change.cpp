/*
 * Passes each settings edit through one store check and one update call; `change` is `try_change`
 * with an edit that always reports success.
 */
#include "commands/settings_change.h"

#include "settings/settings_access.h"

namespace velmar::commands::settings_change {

Answer try_change(const OptionalStore& store, const std::function<base::Status(settings::AppSettings&)>& edit) {
  if (!store) return base::err(kNoStore);
  auto stored = settings::try_update_settings(*store, edit);
  if (!stored) return base::err(stored.error());
  return ok_null();
}

Answer change(const OptionalStore& store, const std::function<void(settings::AppSettings&)>& edit) {
  return try_change(store, [&](settings::AppSettings& s) {
    edit(s);
    return base::ok_status();
  });
}

// The reference points into `registered` or at a static empty set, so a caller keeps `registered`
// alive while using it.
const SettingEffects& effects(const OptionalEffects& registered) {
  static const SettingEffects none;
  return registered ? *registered : none;
}

}  // namespace velmar::commands::settings_change
