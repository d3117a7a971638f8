/*
 * Fills the application state with the settings store and the managers, step by step. Each
 * manager's step looks up what it needs in the state, fills an options struct, largely with
 * callbacks, and registers the result for later steps, so the order in manager_factories matters.
 * The settings callbacks read the shared store when called, so they answer with the settings of
 * that moment. install_settings_store has to run before the factories; make_headless_backend goes
 * through the whole sequence on a state of its own.
 */
#include "app/backend.h"

#include "app/file_transcription_wiring.h"
#include "commands/file_transcription.h"
#include "dictation/recording_manager_control.h"
#include "dictation/transcription_manager_control.h"
#include "dictation/audio_feedback_output.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/cloud/cloud_manager.h"
#include "managers/file_transcription/file_transcription_queue.h"
#include "managers/file_transcription/file_transcription_worker.h"
#include "managers/file_transcription/job_store.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/accelerators.h"
#include "managers/transcription/model_manager_catalog.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/pulse_audio_host.h"
#include "settings/command_args.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "base/log.h"
#include "shellkit/runtime.h"
#include "shellkit/web/asset_protocol.h"

namespace velmar {
namespace {

// The value is read into E and written back as its stored text, so a command receives the stored
// form whichever accepted form the page sent. A value the settings reader refuses comes back with
// that reader's own error.
template <typename E>
bridge::EnumDecoder settings_enum() {
  return [](const nlohmann::json& value) -> base::Result<nlohmann::json> {
    auto decoded = settings::read_setting_enum<E>(value);
    if (!decoded) return base::err(decoded.error());
    return nlohmann::json(std::string(settings::stored_text(decoded.value())));
  };
}

// Without windows, events are only logged.
class LoggedEvents final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json&) override {
    base::log::get("velmar_lib::events")->debug("event {}", event);
  }
  void emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json&) override {
    base::log::get("velmar_lib::events")->debug("event {} to {}", event, label);
  }
};

// Runs at each call of the history manager's settings callback, so a changed limit or retention
// period is seen at the next call.
history::HistorySettings history_settings(settings::SettingsStore& store) {
  auto s = settings::get_settings(store);
  history::HistorySettings out;
  out.history_limit = s.history_limit;
  out.recording_retention_period = s.recording_retention_period;
  return out;
}

// Needs the paths and the store that install_settings_store registers, and fails before anything
// is built when either is absent. The settings callback shares ownership of the store, which
// therefore lives at least as long as the callback.
base::Status create_history_manager(shellkit::AppState& state, std::shared_ptr<base::EventEmitter> events) {
  auto paths = state.try_get<PathEnvironment>();
  auto store = state.try_get<settings::SettingsStore>();
  if (!paths || !store) return base::err("the settings store is not installed");
  auto data_dir = get_app_data_dir(*paths);
  if (!data_dir) return base::err(data_dir.error());
  history::HistoryManagerOptions options;
  options.data_dir = data_dir.value();
  options.settings = [store] { return history_settings(*store); };
  options.events = std::move(events);
  auto manager = history::HistoryManager::create(std::move(options));
  if (!manager) return base::err(manager.error());
  state.manage(manager.value());
  return base::ok_status();
}

base::Status create_model_manager(shellkit::AppState& state, std::shared_ptr<base::EventEmitter> events) {
  auto paths = state.try_get<PathEnvironment>();
  auto store = state.try_get<settings::SettingsStore>();
  if (!paths || !store) return base::err("the settings store is not installed");
  auto data_dir = get_app_data_dir(*paths);
  if (!data_dir) return base::err("Failed to get app data dir: " + data_dir.error());
  model::ModelManagerOptions options;
  options.data_dir = data_dir.value();
  options.resolve_resource =
      [exe_dir = paths->executable_dir](const std::string& relative) -> base::Result<std::filesystem::path> {
    // With an empty folder, exe_dir / relative would be the relative path alone and resolve
    // against the working directory, so the resource found would depend on where the program was
    // started.
    if (exe_dir.empty()) return base::err("unknown path: no executable folder");
    return exe_dir / relative;
  };
  options.read_selected_model = [store] { return settings::get_settings(*store).selected_model; };
  options.write_selected_model = [store](const std::string& id) {
    // The callback returns nothing, so a selection that cannot be stored is logged and the caller
    // carries on.
    if (auto written = settings::update_settings(*store, [&](auto& s) { s.selected_model = id; }); !written)
      base::log::get("velmar_lib::managers::model")->warn("Failed to store the selected model: {}", written.error());
  };
  options.events = std::move(events);
  auto manager = model::ModelManager::create(std::move(options));
  if (!manager) return base::err(manager.error());
  state.manage(manager.value());
  return base::ok_status();
}

// The sound system registered before (a test's), else the sound server's.
std::shared_ptr<platform::AudioHost> audio_host(shellkit::AppState& state) {
  // In start-up order create_recording_manager calls this first and registers the host;
  // create_feedback_output then finds the same one, so recording and sounds share it.
  if (auto host = state.try_get<platform::AudioHost>()) return host;
  std::shared_ptr<platform::AudioHost> host = std::make_shared<platform::PulseAudioHost>();
  state.manage<platform::AudioHost>(host);
  return host;
}

base::Status create_recording_manager(shellkit::AppState& state, std::shared_ptr<base::EventEmitter> events) {
  auto paths = state.try_get<PathEnvironment>();
  auto store = state.try_get<settings::SettingsStore>();
  if (!paths || !store) return base::err("the settings store is not installed");
  audio::RecordingManagerOptions options;
  options.host = audio_host(state);
  options.settings = [store] { return settings::get_settings(*store); };
  // The detector's model path is resolved once, here; create_transcription_manager passes a
  // callback that resolves it at each call.
  options.make_detector = audio::silero_detector(resolve_vad_model_path(*paths));
  options.events = std::move(events);
  auto manager = audio::AudioRecordingManager::create(std::move(options));
  if (!manager) return base::err(manager.error());
  state.manage(manager.value());
  // The dictation flow drives the same manager through its own interface.
  state.manage<dictation::RecordingControl>(std::make_shared<dictation::RecordingManagerControl>(manager.value()));
  return base::ok_status();
}

// Has to follow the model manager's step, without which it fails, and should follow the recording
// manager's, which it looks up below. create answers the manager itself rather than a result, so a
// missing prerequisite is the one failure reported here.
base::Status create_transcription_manager(shellkit::AppState& state, std::shared_ptr<base::EventEmitter> events) {
  auto paths = state.try_get<PathEnvironment>();
  auto store = state.try_get<settings::SettingsStore>();
  auto models = state.try_get<model::ModelManager>();
  if (!paths || !store || !models) return base::err("the model manager is not installed");
  transcription::TranscriptionManagerOptions options;
  options.models = transcription::catalog_of(models);
  options.settings = [store] { return settings::get_settings(*store); };
  options.events = std::move(events);
  options.resolve_vad_model_path = [env = *paths] { return resolve_vad_model_path(env); };
  // A running recording counts as activity for the idle unload.
  if (std::weak_ptr<audio::AudioRecordingManager> recorder = state.try_get<audio::AudioRecordingManager>();
      !recorder.expired())
    options.is_recording = [recorder] {
      // The weak pointer keeps this callback from prolonging the recorder's life: once the
      // recorder is gone, lock gives null and the answer is false. With no recorder registered,
      // is_recording is left unset.
      auto manager = recorder.lock();
      return manager && manager->is_recording();
    };
  auto manager = transcription::TranscriptionManager::create(std::move(options));
  state.manage(manager);
  // The dictation flow drives the same manager through its own interface.
  state.manage<dictation::TranscriptionControl>(std::make_shared<dictation::TranscriptionManagerControl>(manager));
  return base::ok_status();
}

// Never fails: the output opens at the first sound (or the prewarm), and a failure there is the sound's.
base::Status create_feedback_output(shellkit::AppState& state) {
  state.manage(std::make_shared<dictation::AudioFeedbackOutput>(audio_host(state)));
  return base::ok_status();
}

// Never fails: without a folder for its store the link starts signed out and says why at its first save.
base::Status create_cloud_manager(shellkit::AppState& state) {
  cloud::CloudManagerOptions options;
  options.store.vault = cloud::make_secret_service_vault();
  // The roaming folder, also in portable mode: a sign-in belongs to the user, not to the copy.
  auto paths = state.try_get<PathEnvironment>();
  // Missing paths become a failed folder result, so both causes take the same branch below and
  // their text ends up in store.unavailable.
  auto folder = paths ? user_app_data_dir(*paths) : base::Result<std::filesystem::path>(base::err("no data paths"));
  if (folder)
    options.store.file = folder.value() / cloud::kCloudStoreFileName;
  else
    options.store.unavailable = folder.error();
  state.manage(cloud::CloudManager::create(std::move(options)));
  return base::ok_status();
}

}  // namespace

// The file-transcription queue, created last; it never fails. Its worker runs on the blocking pool, where
// it occupies one thread while jobs are queued, and the queued files join the pages' "asset" scope.
base::Status create_file_transcription_queue(shellkit::AppState& state, std::shared_ptr<base::EventEmitter> events) {
  auto log = base::log::get("velmar_lib::managers::file_transcription_queue");
  // The bare file name, relative to the working directory, stays in use when the data folder
  // cannot be resolved; the queue is created all the same.
  std::filesystem::path store_path = file_transcription::kJobStoreFileName;
  auto paths = state.try_get<PathEnvironment>();
  auto data_dir = paths ? get_app_data_dir(*paths) : base::Result<std::filesystem::path>(base::err("no paths"));
  if (data_dir)
    store_path = data_dir.value() / file_transcription::kJobStoreFileName;
  else
    log->warn("Failed to resolve app data dir for file transcriptions: {}", data_dir.error());

  install_file_transcription_services(state);
  file_transcription::FileTranscriptionQueueOptions options;
  options.store_path = store_path;
  options.events = std::move(events);
  // The queue lives in the state, so the state outlives every call below.
  shellkit::AppState* app = &state;
  // The lookups happen when a worker is started, not when the queue is made, so they find what the
  // state holds by then. The work shares ownership of the queue and keeps it alive until the
  // worker returns.
  options.start_worker = [app](std::shared_ptr<file_transcription::FileTranscriptionQueueManager> queue) {
    auto runtime = app->try_get<shellkit::Runtime>();
    auto services = commands::worker_services(
        {app->try_get<file_transcription::FileTranscriptionEngine>(),
         app->try_get<file_transcription::FileTranscriptionOutput>(), app->try_get<history::HistoryManager>(),
         app->try_get<settings::SettingsStore>(), app->try_get<shellkit::Runtime>()},
        app->try_get<commands::RecordingProbe>());
    auto work = [queue, services] { file_transcription::run_file_transcription_worker(queue, services); };
    // Both start-ups register the runtime first; without one the caller works through the queue itself.
    if (runtime)
      runtime->spawn_blocking(std::move(work));
    else
      work();
  };
  options.allow_file = [app](const std::filesystem::path& file) {
    // Without an asset scope in the state there is no list to extend, and the call does nothing;
    // forget_file below behaves the same way.
    if (auto scope = app->try_get<shellkit::web::AssetScope>()) scope->allow_file(file);
  };
  options.forget_file = [app](const std::filesystem::path& file) {
    if (auto scope = app->try_get<shellkit::web::AssetScope>()) scope->forget_file(file);
  };
  state.manage(file_transcription::FileTranscriptionQueueManager::restore(std::move(options)));
  return base::ok_status();
}

// The keys are type names, which the argument decoder looks up before it falls back to comparing
// variant names. A type renamed without its key here would silently get that fallback.
bridge::EnumDecoders owner_enum_decoders() {
  return {{"LogLevel", settings_enum<settings::LogLevel>()},
          {"UiTheme", settings_enum<settings::UiTheme>()},
          {"ModelUnloadTimeout", settings_enum<settings::ModelUnloadTimeout>()},
          {"WhisperAcceleratorSetting", settings_enum<settings::WhisperAcceleratorSetting>()},
          {"OrtAcceleratorSetting", settings_enum<settings::OrtAcceleratorSetting>()}};
}

// The folder is resolved before anything is registered, so a failure leaves the state untouched.
// The manager steps look up both the paths and the store.
base::Status install_settings_store(shellkit::AppState& state, const PathEnvironment& paths) {
  auto data_dir = get_app_data_dir(paths);
  if (!data_dir) return base::err("Failed to get app data directory: " + data_dir.error());
  state.manage(std::make_shared<PathEnvironment>(paths));
  state.manage(std::make_shared<settings::SettingsStore>(settings::SettingsStore::options_for(data_dir.value())));
  return base::ok_status();
}

// The order carries dependencies: the transcription step needs the model manager and picks up the
// recording manager if there is one. Each lambda keeps its own share of events and passes on a
// copy, so calling a factory does not use the pointer up. The steps with an empty text always
// answer ok, so that text never reaches a message.
std::vector<ManagerFactory> manager_factories(std::shared_ptr<base::EventEmitter> events) {
  return {
      {"", create_cloud_manager},  // never fails
      {"Failed to initialize model manager",
       [events](shellkit::AppState& state) { return create_model_manager(state, events); }},
      {"Failed to initialize recording manager",
       [events](shellkit::AppState& state) { return create_recording_manager(state, events); }},
      {"Failed to initialize transcription manager",
       [events](shellkit::AppState& state) { return create_transcription_manager(state, events); }},
      {"Failed to initialize history manager",
       [events](shellkit::AppState& state) { return create_history_manager(state, events); }},
      {"", create_feedback_output},  // never fails
      {"", [events](shellkit::AppState& state) { return create_file_transcription_queue(state, events); }},
  };
}

base::Result<HeadlessBackend> make_headless_backend(const PathEnvironment& paths,
                                                    std::shared_ptr<base::EventEmitter> events,
                                                    std::shared_ptr<platform::AudioHost> audio_host,
                                                    const std::function<void(shellkit::AppState&)>& stand_ins) {
  HeadlessBackend backend;
  backend.state = std::make_shared<shellkit::AppState>();
  // The state is still empty here, so stand_ins can register objects but cannot look up the
  // runtime, the settings or a manager.
  if (stand_ins) stand_ins(*backend.state);
  if (audio_host) backend.state->manage<platform::AudioHost>(std::move(audio_host));
  backend.state->manage(std::make_shared<shellkit::Runtime>(2, 2));
  if (auto installed = install_settings_store(*backend.state, paths); !installed) return base::err(installed.error());
  if (!events) events = std::make_shared<LoggedEvents>();
  backend.state->manage(events);
  // The first failure ends the sequence and gives up the local backend with its state. The message
  // joins step and cause, as in "Failed to initialize model manager: " followed by the manager's
  // own error.
  for (const auto& factory : manager_factories(events)) {
    if (auto created = factory.create(*backend.state); !created)
      return base::err(factory.failure_message + ": " + created.error());
  }
  // As at start-up: the models load with the stored accelerator choices.
  if (auto store = backend.state->try_get<settings::SettingsStore>())
    transcription::apply_accelerator_settings(settings::get_settings(*store));
  // The dispatcher is built over the state object, which sits on the heap, so moving the backend
  // out to the caller does not move that object. HeadlessBackend declares state first, so the
  // dispatcher is destroyed before the state is released.
  backend.dispatcher = std::make_unique<bridge::Dispatcher>(*backend.state, owner_enum_decoders());
  return backend;
}

}  // namespace velmar
