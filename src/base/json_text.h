#pragma once
// Small JSON conversions the records and log lines of several modules share.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The text as a JSON string: quoted, control characters escaped, bytes that are not UTF-8 as U+FFFD. Safe
// in a log line whatever a name or path holds.
std::string json_quoted(std::string_view text);

// The value, or null when there is none.
template <typename Json = nlohmann::ordered_json, typename T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace base
