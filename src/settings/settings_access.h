#pragma once
// How every part of the application reads and writes the settings. No one keeps the record in memory: each
// reader gets its own copy from the store; each change goes through update_settings, which holds the
// process-wide settings lock across read, change and write so that concurrent changes never undo each other.
#include "settings/app_settings.h"
#include "settings/settings_store.h"
#include "base/result.h"

#include <functional>
#include <string>

namespace velmar::settings {

// The current settings; never fails. A missing record becomes the defaults; an unreadable one too, after
// the unreadable value was kept in a 0600 copy beside the store and a warning was logged. Post-processing
// defaults and the one-time migration are applied and written back when they change the record.
AppSettings get_settings(SettingsStore& store);

// Stores the whole record. Refuses (and stores nothing) a record that has no sound stored form (a non-finite
// number) or whose API keys cannot be protected.
base::Status write_settings(SettingsStore& store, const AppSettings& settings);

// Reads, lets `change` edit the record, writes it back, all under the settings lock.
base::Status update_settings(SettingsStore& store, const std::function<void(AppSettings&)>& change);
// The same for a change that may refuse: an error from `change` is returned and nothing is written.
base::Status try_update_settings(SettingsStore& store, const std::function<base::Status(AppSettings&)>& change);

BindingsMap get_bindings(SettingsStore& store);
// A copy of the binding with that id, or an error naming the id.
base::Result<ShortcutBinding> get_stored_binding(SettingsStore& store, const std::string& id);

// get_settings for the shortcut set-up: logs what it finds and adds the default bindings the record lacks.
AppSettings load_or_create_app_settings(SettingsStore& store);

// The one-time migration: "auto" as recognition language becomes "ru". Sets the marker key when absent;
// returns whether the record changed (the caller writes it).
bool migrate_settings_v1(KeyValueStore& kv, AppSettings& settings);

}  // namespace velmar::settings
