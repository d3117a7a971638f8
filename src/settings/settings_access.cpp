#include "settings/settings_access.h"

#include "base/atomic_file.h"
#include "base/log.h"

#include <map>

namespace velmar::settings {
namespace {

using nlohmann::json;

auto logger() { return base::log::get("velmar_lib::settings"); }

// The protected API keys in the store that cannot be unprotected here (the key file lost or replaced, a
// store from another account), by provider id. They read as "", but only a new key may replace them.
std::map<std::string, std::string> unreadable_stored_keys(SettingsStore& store) {
  std::map<std::string, std::string> out;
  auto stored = store.kv().get(kSettingsKey);
  if (!stored || !stored->is_object()) return out;
  auto keys = stored->find("post_process_api_keys");
  if (keys == stored->end() || !keys->is_object()) return out;
  for (const auto& [id, key] : keys->items()) {
    if (!key.is_string()) continue;
    const auto& text = key.get_ref<const std::string&>();
    if (KeyProtector::is_protected(text) && !store.keys().unprotect(text)) out.emplace(id, text);
  }
  return out;
}

// The stored form with every non-empty API key protected; a stored key that cannot be read stays as it is
// while the record holds no new key for its provider.
base::Result<json> stored_form(SettingsStore& store, const AppSettings& settings) {
  if (auto valid = validate(settings); !valid) return base::err(valid.error());
  json value = to_value(settings);
  json& keys = value["post_process_api_keys"];
  for (auto& [id, key] : keys.items()) {
    const auto& plain = key.get_ref<const std::string&>();
    if (plain.empty()) continue;
    auto protected_key = store.keys().protect(plain);
    if (!protected_key) {
      return base::err("cannot protect the API key of provider '" + id + "': " + protected_key.error());
    }
    key = std::move(protected_key).value();
  }
  for (auto& [id, text] : unreadable_stored_keys(store)) {
    if (!keys.contains(id) || keys[id] == "") keys[id] = std::move(text);
  }
  return value;
}

base::Status store_record(SettingsStore& store, const AppSettings& settings) {
  auto value = stored_form(store, settings);
  if (!value) {
    logger()->warn("Settings not stored: {}", value.error());
    return base::err(value.error());
  }
  store.kv().set(kSettingsKey, std::move(value).value());
  return base::ok_status();
}

// Unprotects the stored keys in place. A key that cannot be unprotected reads as "" (with a warning that
// names only the provider) and stays stored as it is. Returns true when a key was stored in the clear and so should be written back.
bool unprotect_keys(SettingsStore& store, AppSettings& settings) {
  bool plain_found = false;
  for (auto& [id, key] : settings.post_process_api_keys) {
    if (KeyProtector::is_protected(key)) {
      auto plain = store.keys().unprotect(key);
      if (!plain) {
        logger()->warn("The stored API key of provider '{}' cannot be read on this account; it reads as empty", id);
      }
      key = plain.value_or(std::string());
    } else if (!key.empty()) {
      plain_found = true;
    }
  }
  return plain_found;
}

void keep_unreadable(SettingsStore& store, const json& value, const std::string& error) {
  auto copy = base::sibling_copy_path(store.kv().path(), "unreadable-settings");
  auto kept = base::write_file_atomically(copy, value.dump(2, ' ', false, json::error_handler_t::replace), 0600);
  if (kept) {
    logger()->warn("Stored settings could not be read ({}); using the defaults, the old value is kept in {}", error,
                   copy.string());
  } else {
    logger()->warn("Stored settings could not be read ({}); using the defaults, keeping a copy failed: {}", error,
                   kept.error());
  }
}

void merge_default_bindings(SettingsStore& store, AppSettings& settings) {
  bool added = false;
  for (auto& [id, binding] : default_bindings()) {
    if (settings.bindings.contains(id)) continue;
    logger()->debug("Adding missing binding: {}", id);
    settings.bindings.emplace(id, binding);
    added = true;
  }
  if (added) {
    logger()->debug("Settings updated with new bindings");
    (void)store_record(store, settings);
  }
}

// Both readers; `start_up` adds the logging and the binding merge of the shortcut set-up. Caller holds the lock.
AppSettings read_settings(SettingsStore& store, bool start_up) {
  AppSettings settings;
  auto stored = store.kv().get(kSettingsKey);
  if (!stored) {
    (void)store_record(store, settings);
  } else if (auto read = AppSettings::from_value(*stored); !read) {
    if (start_up) logger()->warn("Failed to parse settings: {}", read.error());
    keep_unreadable(store, *stored, read.error());
    (void)store_record(store, settings);
  } else {
    settings = std::move(read).value();
    if (unprotect_keys(store, settings)) (void)store_record(store, settings);
    if (start_up) {
      logger()->debug("Found existing settings: {}", debug_string(settings));
      merge_default_bindings(store, settings);
    }
  }
  if (ensure_post_process_defaults(settings)) (void)store_record(store, settings);
  if (migrate_settings_v1(store.kv(), settings)) (void)store_record(store, settings);
  return settings;
}

}  // namespace

AppSettings get_settings(SettingsStore& store) {
  std::lock_guard guard(store.update_lock());
  return read_settings(store, false);
}

AppSettings load_or_create_app_settings(SettingsStore& store) {
  std::lock_guard guard(store.update_lock());
  return read_settings(store, true);
}

base::Status write_settings(SettingsStore& store, const AppSettings& settings) {
  std::lock_guard guard(store.update_lock());
  return store_record(store, settings);
}

base::Status update_settings(SettingsStore& store, const std::function<void(AppSettings&)>& change) {
  return try_update_settings(store, [&](AppSettings& settings) {
    change(settings);
    return base::ok_status();
  });
}

base::Status try_update_settings(SettingsStore& store, const std::function<base::Status(AppSettings&)>& change) {
  std::lock_guard guard(store.update_lock());
  AppSettings settings = read_settings(store, false);
  if (auto changed = change(settings); !changed) return changed;
  return store_record(store, settings);
}

BindingsMap get_bindings(SettingsStore& store) { return get_settings(store).bindings; }

base::Result<ShortcutBinding> get_stored_binding(SettingsStore& store, const std::string& id) {
  auto bindings = get_bindings(store);
  auto found = bindings.find(id);
  if (found == bindings.end()) return base::err("No shortcut binding with id '" + id + "'");
  return found->second;
}

bool migrate_settings_v1(KeyValueStore& kv, AppSettings& settings) {
  if (kv.get(kMigrationKey)) return false;
  bool changed = false;
  if (settings.selected_language == "auto") {
    settings.selected_language = "ru";
    changed = true;
  }
  kv.set(kMigrationKey, true);
  return changed;
}

}  // namespace velmar::settings
