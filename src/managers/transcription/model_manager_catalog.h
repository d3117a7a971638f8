#pragma once
// The model manager as the transcription manager's catalogue.
#include "managers/model/model_manager.h"
#include "managers/transcription/model_catalog.h"

#include <memory>

namespace velmar::transcription {

ModelRecord model_record(const model::ModelInfo& info);

std::shared_ptr<ModelCatalog> catalog_of(std::shared_ptr<model::ModelManager> manager);

}  // namespace velmar::transcription
