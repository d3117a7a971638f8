/*
 * Builds the settings store from its options, placing the store file inside the data directory and
 * handing the key file to the protector.
 */
#include "settings/settings_store.h"

namespace velmar::settings {

SettingsStore::Options SettingsStore::options_for(std::filesystem::path data_dir) {
  return Options{std::move(data_dir), KeyProtector::default_key_file(), std::chrono::milliseconds(100)};
}

SettingsStore::SettingsStore(Options options)
    : kv_(KeyValueStore::Options{options.data_dir / kStoreFileName, options.save_delay}),
      keys_(std::move(options.key_file)) {}

}  // namespace velmar::settings
