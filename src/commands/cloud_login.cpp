#include "commands/cloud_login.h"

namespace velmar::commands {
namespace {

std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

cloud::CloudStatus pending_status(const cloud::CloudManager& manager) {
  cloud::CloudStatus pending;
  pending.user_code = manager.pending_user_code();
  return pending;
}

}  // namespace

base::Result<cloud::CloudStatus> start_cloud_login(cloud::CloudManager& manager) {
  cloud::PostRequest request;
  request.url = manager.origin() + kCloudStartPath;
  auto reply = manager.client().post(request);
  if (!reply) return base::err(reply.error());
  // Judged by the body alone, whatever the status.
  auto body = cloud::reply_json(reply.value());
  if (!body) return base::err(kCloudDecodeError);
  auto device_code = string_at(*body, "deviceCode");
  auto user_code = string_at(*body, "userCode");
  auto verification_url = string_at(*body, "verificationUrl");
  if (!device_code || !user_code || !verification_url) return base::err(kCloudDecodeError);
  manager.begin_sign_in(std::move(*device_code), *user_code);
  cloud::CloudStatus status;
  status.verification_url = std::move(verification_url);
  status.user_code = std::move(user_code);
  return status;
}

base::Result<cloud::CloudStatus> poll_cloud_login(cloud::CloudManager& manager) {
  // While an earlier poll is still waiting for the service, nothing new is known: answer pending rather
  // than hold another thread of the asynchronous pool.
  if (!manager.begin_poll()) {
    if (!manager.pending_device_code()) return base::err(kCloudStartFirst);
    return pending_status(manager);
  }
  struct EndPoll {
    cloud::CloudManager& manager;
    ~EndPoll() { manager.end_poll(); }
  } end_poll{manager};
  // Read once this poll is the only one, so a code an approval has just cleared is never sent again.
  auto device_code = manager.pending_device_code();
  if (!device_code) return base::err(kCloudStartFirst);
  // The issuer is the origin this poll goes to, so the token is later sent back there only.
  const std::string origin = manager.origin();
  cloud::PostRequest request;
  request.url = origin + kCloudPollPath;
  request.content_type = "application/json";
  request.body = nlohmann::json{{"deviceCode", *device_code}}.dump();
  auto reply = manager.client().post(request);
  if (!reply) return base::err(reply.error());
  auto body = cloud::reply_json(reply.value());
  if (!body) return base::err(kCloudDecodeError);

  const auto status = string_at(*body, "status");
  if (status == "pending") return pending_status(manager);
  if (status != "approved") return base::err(kCloudCodeExpired);
  cloud::PersistedCloud account;
  account.token = string_at(*body, "token");
  if (!account.token) return base::err(kCloudNoToken);
  if (auto user = body->find("user"); user != body->end()) {
    account.email = string_at(*user, "email");
    account.name = string_at(*user, "name");
  }
  account.origin = origin;
  return manager.complete_sign_in(std::move(account));
}

}  // namespace velmar::commands
