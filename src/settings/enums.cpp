/*
 * Turns stored JSON into the text or level a setting names, and a stored text into its debug name.
 * The templates in enums.h call enum_text_of for the shape check and then match the text
 * themselves; log_level_from_value does both steps, as it also takes integers and any letter case.
 * Failures come back as the texts json_read builds.
 */
#include "settings/enums.h"

#include "base/ascii_text.h"
#include "settings/json_read.h"

#include <cctype>
#include <span>

namespace velmar::settings {

std::string debug_name_of(std::string_view stored) {
  // With no underscore before "ml", the rule below would give "Directml".
  if (stored == "directml") return "DirectMl";
  std::string out;
  bool start = true;
  for (char c : stored) {
    if (c == '_') {
      start = true;
      continue;
    }
    out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return out;
}

std::string unknown_variant_text(std::string_view text, const std::string_view* accepted, std::size_t count) {
  return json_read::unknown_variant(text, std::span(accepted, count));
}

base::Result<std::string> enum_text_of(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    // {"cpu": null} yields "cpu"; {} and objects of two members are refused here, {"cpu": 1} by
    // the null test below.
    if (value.size() != 1) return base::err(json_read::invalid_value(value, "map with a single key"));
    const auto& member = value.begin().value();
    if (!member.is_null()) return base::err(json_read::invalid_type(member, "unit"));
    return value.begin().key();
  }
  return base::err(json_read::invalid_type(value, "string or map"));
}

base::Result<LogLevel> log_level_from_value(const nlohmann::json& value) {
  constexpr std::string_view kExpected = "a string or integer representing log level";
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Only ASCII letters can lower-case into a level name, so ASCII folding matches what full folding would.
    const std::string lower = base::ascii::lower(text);
    const auto& texts = EnumInfo<LogLevel>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == lower) return static_cast<LogLevel>(i);
    }
    return base::err(unknown_variant_text(text, texts.data(), texts.size()));
  }
  if (auto number = json_read::as_unsigned(value)) {
    auto n = *number;
    // 1 becomes index 0, Trace, and 5 becomes Error, the reverse of file_log_level's scale; 0 and
    // 6 are refused.
    if (n >= 1 && n <= 5) return static_cast<LogLevel>(n - 1);
    return base::err(json_read::invalid_value(value, "1-5"));
  }
  return base::err(json_read::invalid_type(value, kExpected));
}

}  // namespace velmar::settings
