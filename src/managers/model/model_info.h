#pragma once
// The catalogue record of one speech model and its JSON and log forms.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmar::model {

// The engine that runs a model: a single ggml file, or a directory with an ONNX model and its vocabulary.
enum class EngineType { Whisper = 0, GigaAM = 1 };

const char* engine_type_name(EngineType engine);

struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  // File (Whisper) or directory (GigaAM) directly inside the models folder; ".partial" and ".extracting"
  // are appended to it for a download and an installation in progress.
  std::string filename;
  std::optional<std::string> url;
  // Lower-case hex SHA-256 of the downloaded file; absent means the download is not verified.
  std::optional<std::string> sha256;
  std::uint64_t size_mb = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
  std::uint64_t partial_size = 0;
  bool is_directory = false;
  EngineType engine_type = EngineType::Whisper;
  float accuracy_score = 0;
  float speed_score = 0;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool supports_language_selection = false;
  bool is_custom = false;
  // Exact length of the file at `url`, 0 when unknown; bounds the download. Not part of the page form.
  std::uint64_t download_bytes = 0;
};

// The page form: the 19 fields in declaration order; absent texts and non-finite scores are null.
nlohmann::ordered_json to_json(const ModelInfo& info);

// "ModelInfo { id: "...", ... }" for log lines.
std::string debug_string(const ModelInfo& info);

}  // namespace velmar::model
