/*
 * Adapts the application's model manager to the ModelCatalog interface, forwarding each lookup and
 * copying the fields that loading and transcribing read into a ModelRecord.
 */
#include "managers/transcription/model_manager_catalog.h"

namespace velmar::transcription {
namespace {

class ModelManagerCatalog final : public ModelCatalog {
 public:
  explicit ModelManagerCatalog(std::shared_ptr<model::ModelManager> manager) : manager_(std::move(manager)) {}

  std::optional<ModelRecord> get_model_info(const std::string& model_id) const override {
    auto info = manager_->get_model_info(model_id);
    // An unknown id stays an empty answer: load_model fails on it, and choose_language sees no
    // language limit.
    if (!info) return std::nullopt;
    return model_record(*info);
  }
  base::Result<std::filesystem::path> get_model_path(const std::string& model_id) const override {
    return manager_->get_model_path(model_id);
  }

 private:
  std::shared_ptr<model::ModelManager> manager_;
};

}  // namespace

ModelRecord model_record(const model::ModelInfo& info) {
  ModelRecord r;
  r.id = info.id;
  r.name = info.name;
  r.is_downloaded = info.is_downloaded;
  // Every engine type other than GigaAM becomes Whisper, so a further type needs its own case
  // here.
  r.engine = info.engine_type == model::EngineType::GigaAM ? EngineKind::GigaAM : EngineKind::Whisper;
  r.supported_languages = info.supported_languages;
  return r;
}

std::shared_ptr<ModelCatalog> catalog_of(std::shared_ptr<model::ModelManager> manager) {
  return std::make_shared<ModelManagerCatalog>(std::move(manager));
}

}  // namespace velmar::transcription
