#pragma once
// The account as the sign-in store keeps it, and the link's status as the pages show it.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velmar::cloud {

struct PersistedCloud {
  std::optional<std::string> token;  // present (even empty) means signed in
  std::optional<std::string> email;
  std::optional<std::string> name;
  // The service origin that issued the token; the token is sent nowhere else. Absent for a token of an
  // older store, which only the built-in service can have issued.
  std::optional<std::string> origin;

  bool operator==(const PersistedCloud&) const = default;
};

struct CloudStatus {
  bool connected = false;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> verification_url;
  std::optional<std::string> user_code;

  bool operator==(const CloudStatus&) const = default;
};

// {"connected", "email", "name", "verificationUrl", "userCode"}, all five always written.
nlohmann::ordered_json to_json(const CloudStatus& status);

// The stored form: "token" (always null: the token lives in the secret store), "email", "name", and the
// issuing "origin" when known.
nlohmann::json to_store_json(const PersistedCloud& record);

// Reads a stored "cloud" value: an object whose "token", "email" and "name" are strings, null or missing
// (other keys ignored), or an array of exactly those three values. Any other shape is unreadable.
std::optional<PersistedCloud> read_persisted_cloud(const nlohmann::json& value);

}  // namespace velmar::cloud
