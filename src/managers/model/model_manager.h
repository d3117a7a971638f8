#pragma once
// The model catalogue and its files: which speech models exist, which lie complete in the models folder,
// where the engine loads them from, and the download, verification and installation of the missing ones.
//
// Created once at start-up and shared; every operation may be called from any thread. Downloads run on the
// caller's thread (blocking) and announce their steps through the injected emitter: "model-download-progress",
// "model-verification-started/-completed", "model-extraction-started/-completed/-failed",
// "model-download-complete", "model-download-cancelled", "model-deleted".
#include "managers/model/archive_unpack.h"
#include "managers/model/catalogue.h"
#include "managers/model/http_fetch.h"
#include "managers/model/model_info.h"
#include "base/event_emitter.h"
#include "base/result.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmar::model {

using base::Result;
using base::Status;

struct ModelManagerOptions {
  // The data directory; the models folder is its "models", created when missing.
  std::filesystem::path data_dir;
  // A path relative to the application's resource directory ("resources/models/...") made absolute.
  std::function<Result<std::filesystem::path>(const std::string& relative)> resolve_resource;
  // The settings field `selected_model`, read and written whole-record by the caller's store.
  std::function<std::string()> read_selected_model;
  std::function<void(const std::string&)> write_selected_model;
  std::shared_ptr<base::EventEmitter> events;
  DownloadOrigins origins;
  // The built-in entries; empty means builtin_models(origins).
  std::vector<ModelInfo> builtin;
  HttpClientOptions http;
  // The value of HF_ENDPOINT, read at every download; none when unset.
  std::function<std::optional<std::string>()> hf_endpoint;
  ArchiveLimits archive_limits;
  std::uint64_t max_vocabulary_bytes = 16ull << 20;
  // The expected SHA-256 of the multilingual GigaAM vocabulary as published; none leaves it unchecked.
  std::optional<std::string> gigaam_vocabulary_sha256 = kGigaamMultilingualVocabSha256;
};

// HF_ENDPOINT from the environment, when set and valid UTF-8.
std::optional<std::string> hf_endpoint_from_environment();

// Candidate addresses for `url`, in the order they are tried: a hub address is tried at HF_ENDPOINT's
// origin (trailing slashes cut), as it is, then at the mirror; any other address alone. No repeats.
std::vector<std::string> model_download_urls(const std::string& url, const DownloadOrigins& origins,
                                             const std::optional<std::string>& hf_endpoint);

// True when `path` is a folder holding "model.int8.onnx" and "vocab.txt" as regular files (links followed).
bool is_complete_model_dir(const std::filesystem::path& path);
Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

class ModelManager {
 public:
  // Prepares the models folder, fills the catalogue (built-in models and the user's Whisper files), copies
  // the shipped model in, converts the old single-file layout, refreshes the download state and makes the
  // settings name a usable model. The error text says what failed.
  static Result<std::shared_ptr<ModelManager>> create(ModelManagerOptions options);

  ModelManager(const ModelManager&) = delete;
  ModelManager& operator=(const ModelManager&) = delete;

  const std::filesystem::path& models_dir() const { return models_dir_; }

  std::optional<ModelInfo> get_model_info(const std::string& model_id) const;
  std::vector<ModelInfo> get_available_models() const;
  // The path the engine loads: the model must be downloaded, not downloading, complete and without a
  // leftover ".partial". The error texts name the id, never a path.
  Result<std::filesystem::path> get_model_path(const std::string& model_id) const;

  // Removes the model's file or folder and its ".partial"; a custom model leaves the catalogue. Refused
  // while the model is being downloaded or installed.
  Status delete_model(const std::string& model_id);
  // Asks a running download to stop (it keeps its ".partial" for a later resume). Succeeds for any id.
  void cancel_download(const std::string& model_id);

  // Downloads (resuming a ".partial"), verifies and installs the model. A cancelled download succeeds.
  // A second download of a model whose download is still running is refused; one whose download was
  // cancelled but has not ended yet waits for it (a few seconds at most) and then resumes its file.
  Status download_model_file(const std::string& model_id);

  // Recomputes every entry's download state from the disk and removes abandoned ".extracting" folders.
  void update_download_status();

  // Ends every running download at its next check; for the program's exit.
  void stop_all_downloads();

  static Status verify_sha256(const std::filesystem::path& path, const std::optional<std::string>& expected_sha256,
                              const std::string& model_id);

 private:
  class DownloadGuard;
  struct Download;

  explicit ModelManager(ModelManagerOptions options, std::filesystem::path models_dir);

  Status discover_custom_models();
  Status migrate_shipped_model();
  Status migrate_single_file_gigaam();
  void ensure_selected_model();

  void emit(const std::string& event, const nlohmann::ordered_json& payload) const;
  std::vector<std::string> candidate_urls(const std::string& url) const;
  std::filesystem::path path_with_suffix(const ModelInfo& info, const char* suffix) const;
  bool is_busy(const std::string& model_id) const;

  Status transfer(Download& download);
  Status verify_and_install(Download& download);
  Status unpack_model_archive(Download& download);
  Status install_gigaam_multilingual(Download& download);
  Result<std::string> fetch_vocabulary();
  void finish_download(Download& download);
  void set_extracting(const std::string& model_id, bool extracting);

  ModelManagerOptions options_;
  std::filesystem::path models_dir_;

  mutable std::mutex models_lock_;
  std::unordered_map<std::string, ModelInfo> available_models_;

  mutable std::mutex cancel_lock_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancel_flags_;
  // Signalled whenever a flag leaves the map: a new download waits there for a cancelled one to end.
  std::condition_variable flag_removed_;

  mutable std::mutex extracting_lock_;
  std::set<std::string> extracting_models_;

  std::atomic<bool> stopping_{false};
};

}  // namespace velmar::model
