#pragma once
// The cloud link's shared state: the signed-in account, the sign-in in progress (device and user code),
// the sign-in store and the one HTTP client. Created once at start-up; never fails.
//
// The three locks nest only in the order account, device code, user code, and none is held across a
// request. The account lock is held while the store is written.
#include "managers/cloud/cloud_http.h"
#include "managers/cloud/cloud_origin.h"
#include "managers/cloud/cloud_records.h"
#include "managers/cloud/cloud_store.h"
#include "base/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace velmar::cloud {

struct CloudManagerOptions {
  CloudStoreOptions store;
  std::chrono::milliseconds request_timeout{60'000};
  // The origin of the next request; the environment's by default.
  std::function<std::string()> origin = cloud_api_origin;
};

// A copy of the token with the origin that issued it.
struct IssuedToken {
  std::string token;
  std::string origin;
};

class CloudManager {
 public:
  // Restores the stored sign-in (moving a plain token of an older store into the secret store).
  static std::shared_ptr<CloudManager> create(CloudManagerOptions options);

  CloudHttpClient& client() { return *client_; }
  std::string origin() const { return origin_(); }

  // Connected exactly when a token is held; memory only, the pending sign-in is not looked at.
  CloudStatus status() const;
  // Forgets the account and removes the stored token. Memory is cleared whatever happens; an error is
  // answered when the stored token or record could not be removed, so a token left in the secret store is
  // never reported as a sign-out.
  base::Result<CloudStatus> logout();

  std::optional<IssuedToken> token() const;

  // A started sign-in replaces any earlier one.
  void begin_sign_in(std::string device_code, std::string user_code);
  std::optional<std::string> pending_device_code() const;
  std::optional<std::string> pending_user_code() const;
  // One sign-in poll at a time: a request blocks its thread for up to the time-out, and the page's timer
  // does not wait for an earlier poll. False while another poll is under way; true pairs with end_poll().
  bool begin_poll() { return !poll_in_flight_.exchange(true); }
  void end_poll() { poll_in_flight_ = false; }
  // An approved sign-in: replaces the account and saves it. When the save fails the account stays for this
  // run, the sign-in stays pending and the store's error is answered.
  base::Result<CloudStatus> complete_sign_in(PersistedCloud account);

 private:
  explicit CloudManager(CloudManagerOptions options);

  CloudStore store_;
  std::function<std::string()> origin_;
  std::unique_ptr<CloudHttpClient> client_;
  mutable std::shared_mutex account_lock_;
  PersistedCloud account_;
  mutable std::shared_mutex device_code_lock_;
  std::optional<std::string> pending_device_code_;
  mutable std::shared_mutex user_code_lock_;
  std::optional<std::string> pending_user_code_;
  std::atomic<bool> poll_in_flight_{false};
};

}  // namespace velmar::cloud
