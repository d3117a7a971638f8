/*
 * Keeps the signed-in account in memory in step with the store, and holds the codes of a sign-in
 * that is still pending. Creation loads the account, completing a sign-in replaces it and signing
 * out empties it; both changes alter memory first and save afterwards. Queries return copies, so a
 * caller holds no lock while using them.
 */
#include "managers/cloud/cloud_manager.h"

#include "base/log.h"

#include <mutex>

namespace velmar::cloud {
namespace {

// Takes no lock itself: callers already hold the account lock, which must not be locked twice by
// one thread.
CloudStatus account_status(const PersistedCloud& account) {
  CloudStatus status;
  status.connected = account.token.has_value();
  status.email = account.email;
  status.name = account.name;
  return status;
}

}  // namespace

CloudManager::CloudManager(CloudManagerOptions options)
    : store_(std::move(options.store)),
      origin_(std::move(options.origin)),
      client_(std::make_unique<CloudHttpClient>(options.request_timeout)) {}

std::shared_ptr<CloudManager> CloudManager::create(CloudManagerOptions options) {
  std::shared_ptr<CloudManager> manager(new CloudManager(std::move(options)));
  // Needs no lock, as no other thread has the manager yet.
  manager->account_ = manager->store_.load();
  if (manager->status().connected)
    base::log::get("velmar_lib::cloud")->warn("Velmar Cloud session restored — dictation still stays local until Send");
  return manager;
}

CloudStatus CloudManager::status() const {
  std::shared_lock lock(account_lock_);
  return account_status(account_);
}

base::Result<CloudStatus> CloudManager::logout() {
  std::unique_lock lock(account_lock_);
  // Cleared before the save, so a failed save still leaves no token for later requests.
  account_ = PersistedCloud{};
  if (auto saved = store_.save(account_); !saved) return base::err(saved.error());
  return account_status(account_);
}

std::optional<IssuedToken> CloudManager::token() const {
  std::shared_lock lock(account_lock_);
  if (!account_.token) return std::nullopt;
  // Token and origin are read under one lock and so belong together. An account without an origin
  // gets the built-in one.
  return IssuedToken{*account_.token, account_.origin.value_or(kBuiltInCloudOrigin)};
}

void CloudManager::begin_sign_in(std::string device_code, std::string user_code) {
  {
    std::unique_lock lock(device_code_lock_);
    pending_device_code_ = std::move(device_code);
  }
  std::unique_lock lock(user_code_lock_);
  pending_user_code_ = std::move(user_code);
}

std::optional<std::string> CloudManager::pending_device_code() const {
  std::shared_lock lock(device_code_lock_);
  return pending_device_code_;
}

std::optional<std::string> CloudManager::pending_user_code() const {
  std::shared_lock lock(user_code_lock_);
  return pending_user_code_;
}

base::Result<CloudStatus> CloudManager::complete_sign_in(PersistedCloud account) {
  std::unique_lock lock(account_lock_);
  account_ = std::move(account);
  // Returning here skips both resets below, so the pending codes remain for another attempt.
  if (auto saved = store_.save(account_); !saved) return base::err(saved.error());
  {
    std::unique_lock device(device_code_lock_);
    pending_device_code_.reset();
  }
  {
    std::unique_lock user(user_code_lock_);
    pending_user_code_.reset();
  }
  return account_status(account_);
}

}  // namespace velmar::cloud
