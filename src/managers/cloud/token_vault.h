#pragma once
// Where the cloud token is kept at rest: one entry of the application in the user's secret store.
#include "base/result.h"

#include <memory>
#include <optional>
#include <string>

namespace velmar::cloud {

class TokenVault {
 public:
  virtual ~TokenVault() = default;
  // The stored token; absent when there is no entry. Fails when the store cannot be reached.
  virtual base::Result<std::optional<std::string>> lookup() = 0;
  // Creates or replaces the entry; fails with the store's message.
  virtual base::Status store(const std::string& token) = 0;
  // Removes the entry (no entry is fine); fails with the store's message when it cannot be removed.
  virtual base::Status remove() = 0;
};

// The desktop's Secret Service (libsecret), default collection.
std::shared_ptr<TokenVault> make_secret_service_vault();

}  // namespace velmar::cloud
