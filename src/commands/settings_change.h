#pragma once
// Shared steps of the setting commands: one change of the stored record under the settings lock, the
// effects the application registered, and the warning target of the text-taking writers.
#include "base/log.h"
#include "commands/command_context.h"
#include "commands/setting_services.h"
#include "commands/settings_effects.h"
#include "settings/app_settings.h"

#include <functional>
#include <memory>

namespace velmar::commands::settings_change {

inline constexpr const char* kNoStore = "The settings store is not available";

// Reads the record, lets `change` edit it and writes it back; the write's refusal is the answer's error, as is
// a missing store.
Answer change(const OptionalStore& store, const std::function<void(settings::AppSettings&)>& edit);
// The same for an edit that may refuse with an error text; a refusal writes nothing.
Answer try_change(const OptionalStore& store, const std::function<base::Status(settings::AppSettings&)>& edit);

// The registered effects, or an empty set when the application registered none.
const SettingEffects& effects(const OptionalEffects& registered);

// The settings writers log under the shortcut services' target.
inline std::shared_ptr<spdlog::logger> writer_log() { return base::log::get("velmar_lib::shortcut"); }

}  // namespace velmar::commands::settings_change
