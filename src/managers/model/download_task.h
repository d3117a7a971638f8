#pragma once
// The working state of one download, shared by the transfer and the installation that follows it.
#include "managers/model/model_manager.h"

#include <chrono>

namespace velmar::model {

// Registered when a download starts; on every way out but success it clears the entry's "downloading"
// mark and removes the cancel flag, so the model can be downloaded again.
class ModelManager::DownloadGuard {
 public:
  DownloadGuard(ModelManager& manager, std::string model_id) : manager_(manager), model_id_(std::move(model_id)) {}
  ~DownloadGuard() {
    if (disarmed_) return;
    {
      std::lock_guard models(manager_.models_lock_);
      if (auto it = manager_.available_models_.find(model_id_); it != manager_.available_models_.end())
        it->second.is_downloading = false;
    }
    std::lock_guard flags(manager_.cancel_lock_);
    manager_.cancel_flags_.erase(model_id_);
    manager_.flag_removed_.notify_all();
  }
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;
  void disarm() { disarmed_ = true; }

 private:
  ModelManager& manager_;
  std::string model_id_;
  bool disarmed_ = false;
};

struct ModelManager::Download {
  ModelInfo info;
  std::filesystem::path final_path;
  std::filesystem::path partial_path;
  std::shared_ptr<std::atomic<bool>> cancel;
  DownloadGuard* guard = nullptr;
  bool cancelled = false;
};

}  // namespace velmar::model
