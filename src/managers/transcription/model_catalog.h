#pragma once
// What the transcription manager needs from the model catalogue: a model's record and the path its engine
// loads. The application passes the model manager behind this interface.
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar::transcription {

enum class EngineKind { Whisper, GigaAM };

// The fields of a catalogue record that loading and transcribing read.
struct ModelRecord {
  std::string id;
  std::string name;
  bool is_downloaded = false;
  EngineKind engine = EngineKind::Whisper;
  std::vector<std::string> supported_languages;  // empty: any language
};

class ModelCatalog {
 public:
  virtual ~ModelCatalog() = default;
  virtual std::optional<ModelRecord> get_model_info(const std::string& model_id) const = 0;
  // The model's file (Whisper) or directory (GigaAM), or an error text naming the model.
  virtual base::Result<std::filesystem::path> get_model_path(const std::string& model_id) const = 0;
};

}  // namespace velmar::transcription
