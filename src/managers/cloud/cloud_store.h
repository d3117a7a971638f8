#pragma once
// The sign-in store: "cloud_store.json" (key "cloud") keeps the account's e-mail, name and issuing origin;
// the token itself lives only in the secret store. A plain token that an older store file holds is moved
// into the secret store when the store is loaded.
#include "managers/cloud/cloud_records.h"
#include "managers/cloud/token_vault.h"
#include "settings/kv_store.h"
#include "base/result.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace velmar::cloud {

inline constexpr const char* kCloudStoreFileName = "cloud_store.json";

struct CloudStoreOptions {
  // The store file; empty when its folder could not be determined, `unavailable` then says why.
  std::filesystem::path file;
  std::string unavailable;
  std::shared_ptr<TokenVault> vault;
};

class CloudStore {
 public:
  explicit CloudStore(CloudStoreOptions options);

  // The stored account, or the empty record when there is none or it cannot be read; never fails.
  PersistedCloud load();

  // Puts the token into the secret store (or removes the entry when the record has none), then writes the
  // record without the token. Fails with "cloud store: ..." when the file cannot be opened, the secret
  // store's message when it refuses, and "cloud store save: ..." when the file cannot be written.
  base::Status save(const PersistedCloud& record);

 private:
  base::Status write_record(const PersistedCloud& record);

  CloudStoreOptions options_;
  std::unique_ptr<settings::KeyValueStore> file_;
};

}  // namespace velmar::cloud
