/*
 * Turns a model record into two text forms: an ordered JSON object and a one-line dump for logs.
 * Both go through the same record and share engine_type_name, but they treat special values
 * differently. In the JSON form absent texts go through json_or_null and scores through
 * score_json, while the dump writes Some(...) or None and hands the scores to fmt as they are.
 */
#include "managers/model/model_info.h"

#include "base/json_text.h"

#include <cmath>
#include <spdlog/fmt/fmt.h>

namespace velmar::model {
namespace {

// The shortest decimal text that reads back as the same 32-bit value (0.85, not 0.8500000238418579).
nlohmann::ordered_json score_json(float score) {
  // JSON has no NaN or infinity, so such a score becomes null.
  if (!std::isfinite(score)) return nullptr;
  // Nine significant digits are enough to restore any 32-bit float. For 0.85f one digit gives
  // "0.9", which reads back as another value; two digits give "0.85", which matches and ends the
  // search.
  for (int digits = 1; digits <= 9; ++digits) {
    const std::string text = fmt::format("{:.{}g}", score, digits);
    // The match is tested as float, but the text is parsed again as double: widening the float
    // itself would bring back the long tail of digits.
    if (std::strtof(text.c_str(), nullptr) == score) return std::strtod(text.c_str(), nullptr);
  }
  return static_cast<double>(score);
}

std::string quoted(const std::string& text) { return base::json_quoted(text); }

std::string quoted(const std::optional<std::string>& text) { return text ? "Some(" + quoted(*text) + ")" : "None"; }

}  // namespace

const char* engine_type_name(EngineType engine) { return engine == EngineType::GigaAM ? "GigaAM" : "Whisper"; }

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json to_json(const ModelInfo& m) {
  nlohmann::ordered_json out;
  out["id"] = m.id;
  out["name"] = m.name;
  out["description"] = m.description;
  out["filename"] = m.filename;
  out["url"] = base::json_or_null(m.url);
  out["sha256"] = base::json_or_null(m.sha256);
  out["size_mb"] = m.size_mb;
  out["is_downloaded"] = m.is_downloaded;
  out["is_downloading"] = m.is_downloading;
  out["partial_size"] = m.partial_size;
  out["is_directory"] = m.is_directory;
  out["engine_type"] = engine_type_name(m.engine_type);
  out["accuracy_score"] = score_json(m.accuracy_score);
  out["speed_score"] = score_json(m.speed_score);
  out["supports_translation"] = m.supports_translation;
  out["is_recommended"] = m.is_recommended;
  out["supported_languages"] = m.supported_languages;
  out["supports_language_selection"] = m.supports_language_selection;
  out["is_custom"] = m.is_custom;
  return out;
}

std::string debug_string(const ModelInfo& m) {
  std::string languages;
  // The separator is empty only before the first code, so two codes give "en", "ru" with no
  // trailing comma.
  for (const auto& code : m.supported_languages) languages += (languages.empty() ? "" : ", ") + quoted(code);
  return fmt::format(
      "ModelInfo {{ id: {}, name: {}, description: {}, filename: {}, url: {}, sha256: {}, size_mb: {}, "
      "is_downloaded: {}, is_downloading: {}, partial_size: {}, is_directory: {}, engine_type: {}, "
      "accuracy_score: {}, speed_score: {}, supports_translation: {}, is_recommended: {}, supported_languages: [{}], "
      "supports_language_selection: {}, is_custom: {} }}",
      quoted(m.id), quoted(m.name), quoted(m.description), quoted(m.filename), quoted(m.url), quoted(m.sha256),
      m.size_mb, m.is_downloaded, m.is_downloading, m.partial_size, m.is_directory, engine_type_name(m.engine_type),
      m.accuracy_score, m.speed_score, m.supports_translation, m.is_recommended, languages,
      m.supports_language_selection, m.is_custom);
}

}  // namespace velmar::model
