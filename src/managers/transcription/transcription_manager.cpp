/*
 * Holds the speech engine between uses, loads and drops it, and reports loads and unloads as
 * events. A load runs on the caller's thread through load_model or on loader_ through
 * initiate_model_load; transcribe borrows the engine with take_engine and returns it with
 * put_engine. A watcher thread drops a model left idle. The engine, its id, the loading flag, the
 * loader thread and the shutdown flag have separate mutexes; where two are held, loading_mutex_
 * comes before engine_mutex_.
 */
#include "managers/transcription/transcription_manager.h"

#include "base/thread_name.h"
#include "managers/transcription/silero_chunking_vad.h"
#include "base/log.h"

#include <fmt/format.h>

namespace velmar::transcription {
namespace {

auto log() { return base::log::get("velmar_lib::managers::transcription"); }

// The idle limit of the unload setting in seconds; none for "never" and "immediately".
std::optional<std::uint64_t> idle_limit_seconds(settings::ModelUnloadTimeout timeout) {
  using T = settings::ModelUnloadTimeout;
  switch (timeout) {
    case T::Never:
    case T::Immediately:
      return std::nullopt;
    case T::Min2:
      return 120;
    case T::Min5:
      return 300;
    case T::Min10:
      return 600;
    case T::Min15:
      return 900;
    case T::Hour1:
      return 3600;
    case T::Sec15:
      return 15;
  }
  return std::nullopt;
}

const char* engine_name(EngineKind kind) { return kind == EngineKind::GigaAM ? "gigaam" : "whisper"; }

std::uint64_t elapsed_ms(const Clock& clock, std::uint64_t start) { return clock.steady_millis() - start; }

}  // namespace

// Ends the loading however the load went, so that callers waiting in transcribe wake up; a guard
// without a manager does nothing.
TranscriptionManager::LoadingGuard::~LoadingGuard() {
  if (manager_) manager_->end_loading();
}

std::shared_ptr<TranscriptionManager> TranscriptionManager::create(TranscriptionManagerOptions options) {
  std::shared_ptr<TranscriptionManager> manager(new TranscriptionManager(std::move(options)));
  // Started once the constructor is done, since the thread uses the options. It gets a plain
  // pointer: a shared one would keep the manager alive and its destructor from running.
  manager->watcher_ = std::thread([m = manager.get()] { m->run_idle_watcher(); });
  return manager;
}

// Fills in default functions where the caller gave none. The catalogue, the events, the recording
// check and the VAD path stay optional and are tested where they are used.
TranscriptionManager::TranscriptionManager(TranscriptionManagerOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = system_clock();
  if (!options_.load_engine) options_.load_engine = &load_engine;
  if (!options_.engine_memory) options_.engine_memory = &engine_memory;
  if (!options_.create_chunking_vad) options_.create_chunking_vad = &create_chunking_vad;
  if (!options_.settings) options_.settings = [] { return settings::AppSettings{}; };
  touch();
}

TranscriptionManager::~TranscriptionManager() { shutdown(); }

// May run again from the destructor after an explicit call, because a joined thread is no longer
// joinable. A load in progress is not cut short; the join waits for it.
void TranscriptionManager::shutdown() {
  {
    std::lock_guard lock(shutdown_mutex_);
    // Set under the mutex the watcher waits with, or the notice could fall between its test and
    // its sleep and be missed until the next poll.
    shutdown_ = true;
  }
  shutdown_condvar_.notify_all();
  if (watcher_.joinable()) {
    watcher_.join();
    log()->debug("Idle watcher thread joined successfully");
  }
  std::lock_guard lock(loader_mutex_);
  if (loader_.joinable()) loader_.join();
}

bool TranscriptionManager::shutting_down() const {
  std::lock_guard lock(shutdown_mutex_);
  return shutdown_;
}

void TranscriptionManager::emit(ModelStateEvent event) const {
  if (options_.events) options_.events->emit(kModelStateChanged, to_json(event));
}

void TranscriptionManager::touch() { last_activity_.store(options_.clock->unix_millis()); }

void TranscriptionManager::end_loading() {
  {
    std::lock_guard lock(loading_mutex_);
    is_loading_ = false;
  }
  loading_condvar_.notify_all();
}

// Moving out leaves engine_ null, so the taker is the sole owner and can run the engine without
// the lock.
std::unique_ptr<LoadedEngine> TranscriptionManager::take_engine() {
  std::lock_guard lock(engine_mutex_);
  return std::move(engine_);
}

void TranscriptionManager::put_engine(std::unique_ptr<LoadedEngine> engine) {
  std::unique_ptr<LoadedEngine> previous;
  {
    std::lock_guard lock(engine_mutex_);
    previous = std::exchange(engine_, std::move(engine));
  }
  // `previous` (a model loaded meanwhile, or the replaced one) is released outside the lock.
}

// Loads on the calling thread. The present engine stays until put_engine replaces it, so a failed
// load leaves it in place and a successful one needs room for both for a while.
base::Status TranscriptionManager::load_model(const std::string& model_id) {
  const auto start = options_.clock->steady_millis();
  log()->debug("Starting to load model: {}", model_id);
  emit({"loading_started", model_id, std::nullopt, std::nullopt});

  const auto info = options_.models ? options_.models->get_model_info(model_id) : std::nullopt;
  if (!info) return base::err("Model not found: " + model_id);
  auto fail = [&](const std::string& text) -> base::Status {
    emit({"loading_failed", model_id, info->name, text});
    return base::err(text);
  };
  if (!info->is_downloaded) return fail("Model not downloaded");
  // A file that went missing is a failed load the pages must hear about, like any other.
  auto path = options_.models->get_model_path(model_id);
  if (!path) return fail(path.error());

  base::Result<std::unique_ptr<LoadedEngine>> engine = base::err("no engine");
  try {
    // A loader's exception becomes an ordinary failure, so loading_failed still goes out and the
    // exception does not leave the loader thread, which would end the process.
    engine = options_.load_engine(info->engine, path.value());
  } catch (const std::exception& e) {
    engine = base::err(e.what());
  } catch (...) {
    engine = base::err("unknown failure");
  }
  if (!engine || !engine.value())
    return fail(fmt::format("Failed to load {} model {}: {}", engine_name(info->engine), model_id,
                            engine ? std::string("no engine") : engine.error()));
  // Finished after the shutdown began: what the model would serve is gone or going.
  if (shutting_down()) return base::err(kShutDownDuringLoad);

  put_engine(std::move(engine).value());
  {
    std::lock_guard lock(current_model_mutex_);
    current_model_id_ = model_id;
  }
  touch();
  emit({"loading_completed", model_id, info->name, std::nullopt});
  log()->debug("Successfully loaded transcription model: {} (took {}ms)", model_id, elapsed_ms(*options_.clock, start));
  return base::ok_status();
}

// Succeeds and emits the event even with nothing loaded. The engine is destroyed before listeners
// hear of it.
base::Status TranscriptionManager::unload_model() {
  const auto start = options_.clock->steady_millis();
  log()->debug("Starting to unload model");
  auto engine = take_engine();
  engine.reset();
  {
    std::lock_guard lock(current_model_mutex_);
    current_model_id_.reset();
  }
  emit({"unloaded", std::nullopt, std::nullopt, std::nullopt});
  log()->debug("Model unloaded manually (took {}ms)", elapsed_ms(*options_.clock, start));
  return base::ok_status();
}

// Gives 0 where the model or its figures are unknown. With 500 MB for the model and 200 MB for a
// window the answer is 700 MB before the load and 200 MB after it.
std::uint64_t TranscriptionManager::memory_to_reserve() const {
  // A loaded model is the one a transcription uses, and it already holds its own memory.
  const auto current = get_current_model();
  const std::string id = current ? *current : options_.settings().selected_model;
  const auto info = options_.models ? options_.models->get_model_info(id) : std::nullopt;
  if (!info) return 0;
  auto path = options_.models->get_model_path(id);
  if (!path) return 0;
  auto memory = options_.engine_memory(info->engine, path.value());
  if (!memory) {
    log()->warn("Cannot tell the memory model {} takes: {}", id, memory.error());
    return 0;
  }
  return (current ? 0 : memory.value().model) + memory.value().window;
}

bool TranscriptionManager::is_model_loaded() const {
  std::lock_guard lock(engine_mutex_);
  return engine_ != nullptr;
}

std::optional<std::string> TranscriptionManager::get_current_model() const {
  std::lock_guard lock(current_model_mutex_);
  return current_model_id_;
}

ModelLoadStatus TranscriptionManager::get_model_load_status() const {
  ModelLoadStatus status;
  status.is_loaded = is_model_loaded();
  status.current_model = get_current_model();
  return status;
}

// No value means that a load is already running; otherwise the caller must keep the guard until
// its load ends.
std::optional<TranscriptionManager::LoadingGuard> TranscriptionManager::try_begin_loading() {
  std::lock_guard lock(loading_mutex_);
  if (is_loading_) return std::nullopt;
  is_loading_ = true;
  return LoadingGuard(this);
}

// Loads the selected model in the background. Does nothing while a load runs or any model is
// loaded, even if the selection names another.
void TranscriptionManager::initiate_model_load() {
  if (shutting_down()) return;
  {
    std::lock_guard lock(loading_mutex_);
    if (is_loading_ || is_model_loaded()) return;
    // Tested and set under one lock, so of two callers at once only one starts a loader.
    is_loading_ = true;
  }
  std::lock_guard lock(loader_mutex_);
  // A shutdown that began meanwhile has joined the last loader already, or waits for this lock to.
  if (shutting_down()) {
    // The flag is already set here; left so, transcribe would wait for a load that never starts.
    end_loading();
    return;
  }
  // The previous loader has cleared the flag, so it is at its end.
  if (loader_.joinable()) loader_.join();
  // The join above must come first: assigning to a joinable std::thread calls std::terminate.
  loader_ = std::thread([this] {
    base::name_this_thread("model-loader");
    LoadingGuard guard(this);
    const auto selected = options_.settings().selected_model;
    if (auto loaded = load_model(selected); !loaded && !shutting_down())
      log()->error("Failed to load model: {}", loaded.error());
  });
}

void TranscriptionManager::maybe_unload_immediately(const std::string& reason) {
  if (options_.settings().model_unload_timeout != settings::ModelUnloadTimeout::Immediately) return;
  if (!is_model_loaded()) return;
  log()->info("Immediately unloading model after {}", reason);
  (void)unload_model();
}

void TranscriptionManager::check_idle() {
  const auto s = options_.settings();
  if (s.model_unload_timeout == settings::ModelUnloadTimeout::Immediately) return;
  if (options_.is_recording && options_.is_recording()) {
    // Recording counts as use, so each poll during it starts the idle time again.
    touch();
    return;
  }
  const auto limit = idle_limit_seconds(s.model_unload_timeout);
  if (!limit) return;
  const auto now = options_.clock->unix_millis();
  const auto last = last_activity_.load();
  // The wall clock can be set back; the unsigned difference would then wrap, so the idle time is
  // taken as 0.
  const std::uint64_t idle = now > last ? now - last : 0;
  // The limit itself is still allowed: with 120 s the model stays at 120,000 ms and goes at
  // 120,001. An engine out for a transcription reads as not loaded and is left alone.
  if (idle <= *limit * 1000 || !is_model_loaded()) return;
  log()->info("Model idle for {}s (limit: {}s), unloading", idle / 1000, *limit);
  const auto start = options_.clock->steady_millis();
  if (auto unloaded = unload_model(); !unloaded)
    log()->error("Failed to unload idle model: {}", unloaded.error());
  else
    log()->info("Model unloaded due to inactivity (took {}ms)", elapsed_ms(*options_.clock, start));
}

void TranscriptionManager::run_idle_watcher() {
  base::name_this_thread("model-idle");
  log()->debug("Idle watcher thread started");
  std::unique_lock lock(shutdown_mutex_);
  while (!shutdown_) {
    if (shutdown_condvar_.wait_for(lock, options_.idle_poll_interval, [this] { return shutdown_; })) break;
    // Unloading a model can take time, and shutdown and shutting_down need this mutex meanwhile.
    lock.unlock();
    check_idle();
    lock.lock();
  }
  log()->debug("Idle watcher thread shutting down gracefully");
}

}  // namespace velmar::transcription
