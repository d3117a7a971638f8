// Everyday operations on single models: copies of entries, the loadable path, deletion, cancellation.
#include "managers/model/file_checks.h"
#include "managers/model/model_log.h"
#include "managers/model/model_manager.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace velmar::model {
namespace fs = std::filesystem;
namespace {}  // namespace

// An unset variable and a value that is not valid UTF-8 both give no endpoint.
std::optional<std::string> hf_endpoint_from_environment() {
  const char* value = std::getenv("HF_ENDPOINT");
  if (!value) return std::nullopt;
  const std::string text = value;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  // A call with no buffer only measures and validates. Valid text that is not empty then reports a
  // buffer overflow, which ICU counts as a failure, so the check below has to let that code
  // through while still catching malformed bytes.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING && U_FAILURE(status))
    return std::nullopt;
  return text;
}

// Gives the addresses in the order to try them. With hub H, mirror M and endpoint "E/", the
// address H/a becomes E/a, H/a, M/a; the endpoint's trailing slash is cut because the path brings
// its own. An address outside the hub has no alternatives and is returned alone.
std::vector<std::string> model_download_urls(const std::string& url, const DownloadOrigins& origins,
                                             const std::optional<std::string>& hf_endpoint) {
  std::vector<std::string> candidates;
  if (url.size() >= origins.hub.size() && url.compare(0, origins.hub.size(), origins.hub) == 0) {
    const std::string path = url.substr(origins.hub.size());
    if (hf_endpoint) {
      std::string endpoint = *hf_endpoint;
      while (endpoint.ends_with("/")) endpoint.pop_back();
      candidates.push_back(endpoint + path);
    }
    candidates.push_back(url);
    candidates.push_back(origins.mirror + path);
  } else {
    candidates.push_back(url);
  }
  std::vector<std::string> unique;
  // An endpoint that equals the hub or the mirror would give the same address twice. The first
  // occurrence keeps its place, so the order of preference holds.
  for (auto& candidate : candidates)
    if (std::find(unique.begin(), unique.end(), candidate) == unique.end()) unique.push_back(std::move(candidate));
  return unique;
}

void ModelManager::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
  if (!options_.events) return;
  try {
    options_.events->emit(event, payload);
  } catch (...) {
    // A page that cannot be told changes nothing about the model itself.
  }
}

std::vector<std::string> ModelManager::candidate_urls(const std::string& url) const {
  // A configured source replaces the environment entirely, even when it returns no endpoint. It is
  // asked on each call, so a changed setting applies to the next download.
  return model_download_urls(url, options_.origins,
                             options_.hf_endpoint ? options_.hf_endpoint() : hf_endpoint_from_environment());
}

fs::path ModelManager::path_with_suffix(const ModelInfo& info, const char* suffix) const {
  // The suffix is added to the whole name, so "a.bin" and "a.onnx" get separate working files.
  return models_dir_ / (info.filename + suffix);
}

// A model is busy while its cancel flag is registered or its archive is being unpacked. The locks
// are taken in turn, so the answer describes a moment and may be outdated once returned.
bool ModelManager::is_busy(const std::string& model_id) const {
  {
    std::lock_guard flags(cancel_lock_);
    if (cancel_flags_.count(model_id)) return true;
  }
  std::lock_guard extracting(extracting_lock_);
  return extracting_models_.count(model_id) > 0;
}

std::optional<ModelInfo> ModelManager::get_model_info(const std::string& model_id) const {
  std::lock_guard models(models_lock_);
  auto it = available_models_.find(model_id);
  if (it == available_models_.end()) return std::nullopt;
  // A copy, so callers can use it without the lock; later changes to the entry do not reach it.
  return it->second;
}

std::vector<ModelInfo> ModelManager::get_available_models() const {
  std::lock_guard models(models_lock_);
  std::vector<ModelInfo> out;
  out.reserve(available_models_.size());
  for (const auto& [id, info] : available_models_) out.push_back(info);
  return out;
}

// The recorded state is checked first, then the disk, since files may have gone since the entry
// was last updated. A remaining ".partial" file rules the model out even when the final path
// exists.
Result<fs::path> ModelManager::get_model_path(const std::string& model_id) const {
  auto info = get_model_info(model_id);
  if (!info) return base::err("Model not found: " + model_id);
  if (!info->is_downloaded) return base::err("Model not available: " + model_id);
  if (info->is_downloading) return base::err("Model is currently downloading: " + model_id);
  const auto model_path = models_dir_ / info->filename;
  const auto partial = path_with_suffix(*info, ".partial");
  if (info->is_directory) {
    std::error_code ec;
    // For GigaAM the existence of the folder is not enough and its content is checked as well; for
    // other engines the folder suffices.
    const bool complete =
        info->engine_type == EngineType::GigaAM ? is_complete_model_dir(model_path) : fs::is_directory(model_path, ec);
    if (complete && !path_exists(partial)) return model_path;
    return base::err("Complete model directory not found: " + model_id);
  }
  if (path_exists(model_path) && !path_exists(partial)) return model_path;
  return base::err("Complete model file not found: " + model_id);
}

Status ModelManager::delete_model(const std::string& model_id) {
  model_log().debug("ModelManager: delete_model called for: {}", model_id);
  auto info = get_model_info(model_id);
  if (!info) return base::err("Model not found: " + model_id);
  // Removing files under a running download or installation would leave it writing into a deleted file.
  if (is_busy(model_id))
    return base::err("Model " + model_id + " is being downloaded; cancel the download before deleting it");
  model_log().debug("ModelManager: Found model info: {}", debug_string(*info));
  const auto model_path = models_dir_ / info->filename;
  const auto partial = path_with_suffix(*info, ".partial");
  model_log().debug("ModelManager: Model path: {}", quote_path(model_path));
  model_log().debug("ModelManager: Partial path: {}", quote_path(partial));

  // Records whether the model itself was removed, so that finding neither it nor a partial file is
  // an error, while either one alone makes a successful deletion.
  bool deleted = false;
  std::error_code ec;
  if (info->is_directory) {
    if (fs::is_directory(model_path, ec)) {
      model_log().info("Deleting model directory at: {}", quote_path(model_path));
      fs::remove_all(model_path, ec);
      if (ec) return base::err(ec.message());
      model_log().info("Model directory deleted successfully");
      deleted = true;
    }
  } else if (path_exists(model_path)) {
    model_log().info("Deleting model file at: {}", quote_path(model_path));
    fs::remove(model_path, ec);
    if (ec) return base::err(ec.message());
    model_log().info("Model file deleted successfully");
    deleted = true;
  }
  if (path_exists(partial)) {
    model_log().info("Deleting partial file at: {}", quote_path(partial));
    fs::remove(partial, ec);
    if (ec) return base::err(ec.message());
    model_log().info("Partial file deleted successfully");
  } else if (!deleted) {
    return base::err("No model files found to delete");
  }

  // A custom model leaves the list together with its files. Other entries stay listed and only
  // have their status refreshed, which happens with models_lock_ not held here.
  if (info->is_custom) {
    std::lock_guard models(models_lock_);
    available_models_.erase(model_id);
    model_log().debug("ModelManager: removed custom model from available models");
  } else {
    update_download_status();
    model_log().debug("ModelManager: download status updated");
  }
  emit("model-deleted", model_id);
  return base::ok_status();
}

// Only asks the download to stop and does not wait for it. The flag stays registered until the
// download's own thread removes it, so is_busy can remain true for a while after this returns.
// With no active download the status is still refreshed and the event still sent.
void ModelManager::cancel_download(const std::string& model_id) {
  model_log().debug("ModelManager: cancel_download called for: {}", model_id);
  {
    std::lock_guard flags(cancel_lock_);
    if (auto it = cancel_flags_.find(model_id); it != cancel_flags_.end()) {
      it->second->store(true);
      model_log().info("Cancellation flag set for: {}", model_id);
    } else {
      model_log().warn("No active download found for: {}", model_id);
    }
  }
  {
    std::lock_guard models(models_lock_);
    if (auto it = available_models_.find(model_id); it != available_models_.end()) it->second.is_downloading = false;
  }
  update_download_status();
  emit("model-download-cancelled", model_id);
  model_log().info("Download cancellation initiated for: {}", model_id);
}

void ModelManager::stop_all_downloads() {
  // Set before the loop, which reaches only the downloads registered at that moment;
  // fetch_vocabulary polls this flag instead of theirs. The function returns without waiting for
  // any of them to end.
  stopping_.store(true);
  std::lock_guard flags(cancel_lock_);
  for (auto& [id, flag] : cancel_flags_) flag->store(true);
}

}  // namespace velmar::model
