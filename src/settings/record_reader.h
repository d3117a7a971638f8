#pragma once
// Reads a record from a JSON object (by key, in key order) or array (by position), the way every settings
// record is read: unknown keys are skipped unlooked-at, values are checked by kind before absent required
// fields are reported, and an array may stop early only where the remaining fields have defaults.
#include "settings/json_read.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::settings {

template <typename R>
struct FieldReader {
  std::string_view name;
  bool required;           // an object without this key is unreadable
  bool required_in_array;  // an array that ends before this position is unreadable
  // Reads the value into the record; returns the error text on failure.
  std::optional<std::string> (*read)(const nlohmann::json& value, R& record);
};

// `record` holds the defaults on entry. `struct_name` is e.g. "struct ShortcutBinding".
template <typename R>
base::Result<R> read_record(const nlohmann::json& value, std::span<const FieldReader<R>> fields,
                            std::string_view struct_name, R record) {
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != it.key()) continue;
        if (seen[i]) return base::err("duplicate field `" + std::string(fields[i].name) + "`");
        seen[i] = true;
        if (auto error = fields[i].read(it.value(), record)) return base::err(std::move(*error));
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return base::err(json_read::missing_field(fields[i].name));
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t present = value.size();
    const std::size_t used = std::min(present, fields.size());
    for (std::size_t i = 0; i < used; ++i) {
      if (auto error = fields[i].read(value[i], record)) return base::err(std::move(*error));
    }
    for (std::size_t i = used; i < fields.size(); ++i) {
      if (fields[i].required_in_array) {
        return base::err(json_read::invalid_length(
            i, std::string(struct_name) + " with " + std::to_string(fields.size()) + " elements"));
      }
    }
    if (present > fields.size()) return base::err(json_read::invalid_length(present, "fewer elements in array"));
    return record;
  }
  return base::err(json_read::invalid_type(value, struct_name));
}

// Field readers shared by the records.
namespace read {

inline std::optional<std::string> text(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return json_read::invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

inline std::optional<std::string> optional_text(const nlohmann::json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_string()) return json_read::invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

inline std::optional<std::string> boolean(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return json_read::invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

}  // namespace read
}  // namespace velmar::settings
