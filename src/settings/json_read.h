#pragma once
// Building blocks of the lenient-about-absence, strict-about-kinds readers of stored settings: how a JSON
// value met is described in an error, and the error texts themselves. Every reader returns one text.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmar::settings::json_read {

// "null", "boolean `true`", "integer `5`", "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

// "floating point" form of a number: shortest text that reads back as the same double, ".0" on whole values.
std::string float_text(double value);

// A non-negative integer, whichever way the value holds it (parsed text gives unsigned, C++ ints signed).
std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value);

std::string invalid_type(const nlohmann::json& met, std::string_view expected);
std::string invalid_value(const nlohmann::json& met, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> accepted);

}  // namespace velmar::settings::json_read
