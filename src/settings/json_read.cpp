#include "settings/json_read.h"

#include <charconv>
#include <cmath>

namespace velmar::settings::json_read {

std::string float_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string describe(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const nlohmann::json& met, std::string_view expected) {
  return "invalid type: " + describe(met) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& met, std::string_view expected) {
  return "invalid value: " + describe(met) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string unknown_variant(std::string_view text, std::span<const std::string_view> accepted) {
  std::string list;
  if (accepted.size() == 1) {
    list = "`" + std::string(accepted[0]) + "`";
  } else if (accepted.size() == 2) {
    list = "`" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) list += ", ";
      list += "`" + std::string(accepted[i]) + "`";
    }
  }
  return "unknown variant `" + std::string(text) + "`, expected " + list;
}

}  // namespace velmar::settings::json_read
