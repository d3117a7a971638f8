#pragma once
// The transcription manager: holds at most one loaded speech model for the whole process, loads the selected
// one in the background or on request, unloads it on request, after each use (unload setting "immediately")
// or after the configured idle time (a watcher thread), and turns recordings into cleaned text with it.
// Every change is announced to the pages as "model-state-changed".
//
// Created once with create() and shared; every operation may be called from any thread. Lock order: the
// loading flag before the engine slot. The engine slot is never locked during an engine call: a
// transcription takes the engine out and puts it back.
#include "managers/transcription/clock.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/model_catalog.h"
#include "managers/transcription/model_state.h"
#include "managers/transcription/progress.h"
#include "settings/app_settings.h"
#include "speech/chunking/chunking_vad.h"
#include "base/event_emitter.h"
#include "base/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velmar::transcription {

// What transcribe answers when no model could be loaded: none was loaded (or none is selected), or the load
// it waited for left no engine.
inline constexpr const char* kModelNotLoaded = "Model is not loaded for transcription.";
inline constexpr const char* kModelFailedToLoad =
    "Model failed to load after auto-load attempt. Please check your model settings.";

// The error kind of a transcription that ran out of memory.
enum TranscriptionErrorKind : std::uint16_t { kTranscriptionOutOfMemory = 1 };

using ChunkingVadFactory =
    std::function<sonolith::Result<std::unique_ptr<sonolith::ChunkingVad>>(const std::filesystem::path&)>;

struct TranscriptionManagerOptions {
  std::shared_ptr<ModelCatalog> models;
  // The settings record, read anew at every decision.
  std::function<settings::AppSettings()> settings;
  std::shared_ptr<base::EventEmitter> events;
  // Absent: the system clock.
  std::shared_ptr<Clock> clock;
  // Absent: the speech library's engines (load_engine).
  EngineLoader load_engine;
  // Absent: the speech library's figures (engine_memory).
  EngineMemoryEstimate engine_memory;
  // Whether a recording runs (it counts as activity); absent: never.
  std::function<bool()> is_recording;
  // The Silero model that cuts long GigaAM recordings.
  std::function<base::Result<std::filesystem::path>()> resolve_vad_model_path;
  // Absent: the Silero detector of this module.
  ChunkingVadFactory create_chunking_vad;
  std::chrono::milliseconds idle_poll_interval{10'000};
};

inline constexpr const char* kShutDownDuringLoad = "The model finished loading after the shutdown began";

class TranscriptionManager {
 public:
  // While it exists the loading flag stays set; dropping it clears the flag and wakes waiting transcriptions.
  class LoadingGuard {
   public:
    LoadingGuard(LoadingGuard&& other) noexcept : manager_(std::exchange(other.manager_, nullptr)) {}
    LoadingGuard& operator=(LoadingGuard&&) = delete;
    ~LoadingGuard();

   private:
    friend class TranscriptionManager;
    explicit LoadingGuard(TranscriptionManager* manager) : manager_(manager) {}
    TranscriptionManager* manager_;
  };

  // Starts the idle watcher.
  static std::shared_ptr<TranscriptionManager> create(TranscriptionManagerOptions options);
  // shutdown()
  ~TranscriptionManager();
  // Stops the idle watcher and waits for a background load to end; a load that ends after this was asked
  // for drops its model instead of installing it, and no later load starts. Idempotent.
  void shutdown();
  bool shutting_down() const;
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // Loads the model on the calling thread and makes it the loaded one; a failure keeps the loaded model.
  // Events: "loading_started", then "loading_completed" or "loading_failed" (none for an unknown id).
  base::Status load_model(const std::string& model_id);
  // Drops the engine, clears the current id and emits "unloaded" (also when nothing was loaded).
  base::Status unload_model();
  // Whether the slot holds an engine now (false while a transcription has it out).
  bool is_model_loaded() const;
  // The id of the model last loaded; cleared by unloading.
  std::optional<std::string> get_current_model() const;
  ModelLoadStatus get_model_load_status() const;
  // Sets the loading flag unless it is already set.
  std::optional<LoadingGuard> try_begin_loading();
  // Loads the selected model on a background thread unless a load runs or any model is loaded.
  void initiate_model_load();
  // Unloads after a use when the unload setting is "immediately"; `reason` is for the log.
  void maybe_unload_immediately(const std::string& reason);

  // Bytes a transcription still has to reserve for the engine beside its audio: the working memory of one
  // window, and the selected model itself when no model is loaded (the transcription loads it first). 0 when
  // no model can be told.
  std::uint64_t memory_to_reserve() const;

  // Turns 16 kHz mono samples into the cleaned transcript with the loaded model. Waits for a load under way.
  // `progress` (optional) gets percentages from 30 to 85. A stop requested through `stop` ends the engine's
  // work at its next window or step (Whisper) or block (long GigaAM audio) with an error. Memory that runs
  // out in the engine is an error of kind kTranscriptionOutOfMemory; like any failure of the engine itself,
  // it unloads the model.
  base::Result<std::string> transcribe(std::vector<float> samples, ProgressCallback progress = {},
                                       std::stop_token stop = {});

  // One poll of the idle watcher: unloads the model when it has been idle longer than the unload setting's limit.
  void check_idle();

 private:
  explicit TranscriptionManager(TranscriptionManagerOptions options);

  void emit(ModelStateEvent event) const;
  void touch();
  void end_loading();
  std::unique_ptr<LoadedEngine> take_engine();
  void put_engine(std::unique_ptr<LoadedEngine> engine);
  void run_idle_watcher();
  base::Result<std::string> run_engine(LoadedEngine& engine, const std::vector<float>& samples,
                                       const settings::AppSettings& settings, const std::string& language,
                                       const ProgressCallback& progress, const std::stop_token& stop);
  base::Result<std::string> transcribe_long_gigaam(sonolith::SpeechModel& model, const std::vector<float>& samples,
                                                   const ProgressCallback& progress, const std::stop_token& stop);
  std::string choose_language(const settings::AppSettings& settings) const;

  TranscriptionManagerOptions options_;

  mutable std::mutex engine_mutex_;
  std::unique_ptr<LoadedEngine> engine_;

  mutable std::mutex current_model_mutex_;
  std::optional<std::string> current_model_id_;

  std::atomic<std::uint64_t> last_activity_{0};

  std::mutex loading_mutex_;
  bool is_loading_ = false;
  std::condition_variable loading_condvar_;

  std::mutex loader_mutex_;
  std::thread loader_;

  mutable std::mutex shutdown_mutex_;
  bool shutdown_ = false;
  std::condition_variable shutdown_condvar_;
  std::thread watcher_;
};

}  // namespace velmar::transcription
