/*
 * Builds the error texts for stored settings that can't be read, and tells which numbers count as
 * unsigned. A reader that meets a wrong value calls invalid_type or invalid_value; both pass it to
 * describe, which words the value by its JSON kind and leaves floats to float_text. The functions
 * keep no state and return the text instead of throwing it.
 */
#include "settings/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmar::settings::json_read {

std::string float_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // Shortest round-trip digits, written out without an exponent: 1e300 is "1" and 300 zeros, not the
  // exact binary expansion.
  char buf[64];
  // The text takes at most 24 characters (sign, 17 digits, point and an exponent such as e-308),
  // so the 64-byte buffer can't run out and the result's error code needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  std::string whole;
  std::string fraction;
  if (exponent >= 0) {
    // The point sits after exponent + 1 digits. 1234.5 comes as 1.2345e+03: digits 12345, exponent
    // 3, so four go to the whole part and 5 remains; 2.0 has one digit and an empty fraction,
    // which prints as .0.
    const auto point = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= point) {
      whole = digits + std::string(point - digits.size(), '0');
    } else {
      whole = digits.substr(0, point);
      fraction = digits.substr(point);
    }
  } else {
    whole = "0";
    // 0.00012 comes as 1.2e-04, so 4 - 1 = 3 zeros go before the digits 12.
    fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return sign + whole + "." + (fraction.empty() ? "0" : fraction);
}

std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Zero counts as unsigned; a float such as 5.0 does not, even though it is whole.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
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
      // dump adds the quotes and escapes. Its default handler throws on invalid UTF-8, so bad
      // bytes are replaced to keep the error path from failing itself.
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
