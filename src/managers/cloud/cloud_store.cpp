/*
 * Loads and saves the signed-in account by combining a key-value file with a token vault. Loading
 * reads the file first and then fills in the token from the vault; saving goes the other way,
 * vault first.
 */
#include "managers/cloud/cloud_store.h"

#include "base/log.h"

namespace velmar::cloud {
namespace {
constexpr const char* kCloudKey = "cloud";
}

CloudStore::CloudStore(CloudStoreOptions options) : options_(std::move(options)) {
  // Without a path file_ stays null: load then gives the empty record and save an error.
  if (!options_.file.empty())
    file_ = std::make_unique<settings::KeyValueStore>(settings::KeyValueStore::Options{options_.file});
}

PersistedCloud CloudStore::load() {
  if (!file_) return {};
  auto value = file_->get(kCloudKey);
  if (!value) return {};
  auto record = read_persisted_cloud(*value);
  if (!record) return {};
  // The vault must take the token before write_record runs, because the rewritten record holds a
  // null token and would drop the only copy.
  if (record->token) {
    // An older store wrote the token in the clear: move it. Until the secret store takes it, the file is
    // left as it is rather than losing the sign-in.
    if (auto stored = options_.vault->store(*record->token); !stored) {
      base::log::get("velmar_lib::cloud")->warn("The sign-in store still holds a plain token: {}", stored.error());
    } else if (auto written = write_record(*record); !written) {
      base::log::get("velmar_lib::cloud")->warn("The sign-in store could not be rewritten: {}", written.error());
    }
    return *record;
  }
  // A failed lookup leaves the token absent but keeps the e-mail and name.
  if (auto token = options_.vault->lookup(); token && token.value()) record->token = *token.value();
  return *record;
}

base::Status CloudStore::save(const PersistedCloud& record) {
  if (!file_) return base::err("cloud store: " + options_.unavailable);
  // A vault failure returns before the file is touched.
  auto secret = record.token ? options_.vault->store(*record.token) : options_.vault->remove();
  if (!secret) return secret;
  return write_record(record);
}

base::Status CloudStore::write_record(const PersistedCloud& record) {
  file_->set(kCloudKey, to_store_json(record));
  if (auto flushed = file_->flush(); !flushed) return base::err("cloud store save: " + flushed.error());
  return base::ok_status();
}

}  // namespace velmar::cloud
