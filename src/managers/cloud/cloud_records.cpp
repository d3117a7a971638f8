/*
 * Converts the cloud account between its in-memory records and JSON, in two separate forms: one
 * for showing the link's status, one for storing the account. Reading accepts more than writing
 * produces, since a stored token and the three-value array are still understood, though
 * to_store_json writes neither.
 */
#include "managers/cloud/cloud_records.h"

#include "base/json_text.h"

namespace velmar::cloud {
namespace {

// A string, or absent for null; anything else makes the record unreadable.
bool read_optional_text(const nlohmann::json& value, std::optional<std::string>& out) {
  // Leaves `out` untouched, so the field stays absent in the fresh record.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

}  // namespace

nlohmann::ordered_json to_json(const CloudStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["connected"] = status.connected;
  out["email"] = base::json_or_null(status.email);
  out["name"] = base::json_or_null(status.name);
  out["verificationUrl"] = base::json_or_null(status.verification_url);
  out["userCode"] = base::json_or_null(status.user_code);
  return out;
}

nlohmann::json to_store_json(const PersistedCloud& record) {
  nlohmann::json out = nlohmann::json::object();
  out["token"] = nullptr;
  // Both branches are wrapped as json because the conditional needs one common type.
  out["email"] = record.email ? nlohmann::json(*record.email) : nlohmann::json(nullptr);
  out["name"] = record.name ? nlohmann::json(*record.name) : nlohmann::json(nullptr);
  if (record.origin) out["origin"] = *record.origin;
  return out;
}

std::optional<PersistedCloud> read_persisted_cloud(const nlohmann::json& value) {
  PersistedCloud record;
  if (value.is_array()) {
    // The array has no place for an origin, so record.origin stays absent.
    if (value.size() != 3) return std::nullopt;
    if (!read_optional_text(value[0], record.token) || !read_optional_text(value[1], record.email) ||
        !read_optional_text(value[2], record.name))
      return std::nullopt;
    return record;
  }
  if (!value.is_object()) return std::nullopt;
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"token", &record.token}, {"email", &record.email}, {"name", &record.name}};
  for (const auto& [key, out] : fields) {
    auto it = value.find(key);
    // A missing key is fine, but one wrong type rejects the whole record: "email": 5 gives
    // nullopt, while "origin": 5 is merely ignored.
    if (it != value.end() && !read_optional_text(*it, *out)) return std::nullopt;
  }
  // An issuer that is not a string only means "unknown".
  if (auto it = value.find("origin"); it != value.end() && it->is_string()) record.origin = it->get<std::string>();
  return record;
}

}  // namespace velmar::cloud
