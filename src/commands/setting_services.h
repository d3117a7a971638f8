#pragma once
// The settings store and the application's setting effects as bodies receive them: either may be absent, and
// each body says what it does then.
#include "commands/settings_effects.h"
#include "settings/settings_store.h"

#include <memory>

namespace velmar::commands {

using OptionalStore = std::shared_ptr<settings::SettingsStore>;
using OptionalEffects = std::shared_ptr<SettingEffects>;

}  // namespace velmar::commands
