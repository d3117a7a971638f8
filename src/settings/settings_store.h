#pragma once
// The settings' home: the key-value store file "settings_store.json" in the data directory, the per-user key
// that protects API keys in it, and the one process-wide lock around every read-change-write of the record.
// The application creates one instance at start-up, registers it as application state and flushes it at exit.
#include "settings/key_protector.h"
#include "settings/kv_store.h"

#include <chrono>
#include <filesystem>
#include <mutex>

namespace velmar::settings {

inline constexpr const char* kStoreFileName = "settings_store.json";
inline constexpr const char* kSettingsKey = "settings";
inline constexpr const char* kMigrationKey = "velmar_settings_v1";

class SettingsStore {
 public:
  struct Options {
    std::filesystem::path data_dir;  // the store file is data_dir / "settings_store.json"
    std::filesystem::path key_file;  // see KeyProtector::default_key_file()
    std::chrono::milliseconds save_delay{100};
  };

  // Options for the data directory with the per-user key file at its usual place.
  static Options options_for(std::filesystem::path data_dir);

  explicit SettingsStore(Options options);

  KeyValueStore& kv() { return kv_; }
  KeyProtector& keys() { return keys_; }
  // Held across every read-change-write of the record (recursive: a change may read the settings again).
  std::recursive_mutex& update_lock() { return update_lock_; }

  // Writes pending changes now; call at application exit.
  base::Status flush() { return kv_.flush(); }

 private:
  KeyValueStore kv_;
  KeyProtector keys_;
  std::recursive_mutex update_lock_;
};

}  // namespace velmar::settings
