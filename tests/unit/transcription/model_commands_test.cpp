// The model selection, deletion and status commands and the accelerator change, called as a page calls
// them: the real dispatcher over a real settings store and model manager in a temporary data folder; only
// the speech engines are stand-ins.
#include "app/backend.h"
#include "app/bridge/dispatcher.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/model_manager_catalog.h"
#include "settings/settings_access.h"
#include "shellkit/runtime.h"
#include "test_support/temp_dir.h"
#include "unit/transcription/manager_fixture.h"

#include <condition_variable>
#include <fstream>

namespace velmar::transcription::testing {
namespace {

namespace fs = std::filesystem;

// An output stream does not create folders, so the parents are made first. The temporary stream
// closes at the end of its statement, so the content is on disk when the function returns.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Builds one catalogue entry. Whether the model is a folder follows from the engine: GigaAM
// entries are folders, as "giga-ru" with its two files, and Whisper entries are single files, as
// "wh.bin".
model::ModelInfo entry(std::string id, std::string filename, model::EngineType engine,
                       std::vector<std::string> languages) {
  model::ModelInfo info;
  // Copied, not moved, because the next line still reads the id.
  info.id = id;
  info.name = "Model " + id;
  info.filename = std::move(filename);
  info.engine_type = engine;
  info.is_directory = engine == model::EngineType::GigaAM;
  info.supported_languages = std::move(languages);
  return info;
}

// What a command sent back. A refusal is JSON too, so its message arrives as a quoted string, and
// a command without a result answers "null".
struct Answer {
  bool ok = false;
  std::string text;  // compact JSON as the page receives it
};

// Each test gets its own data folder, settings store, managers and dispatcher. Of the three models
// in the catalogue, "wh" and "giga-ru" have files on disk and "remote" has none, which gives the
// tests a model that is known but not downloaded.
class ModelCommandsTest : public ::testing::Test {
 protected:
  ModelCommandsTest() {
    // The files are in place before the model manager is created, so it finds them whenever it
    // looks. Their contents need not be real models, because the engine loader below ignores the
    // path it is given.
    write_file(models_dir() / "wh.bin", "ggml");
    write_file(models_dir() / "giga-ru" / "model.int8.onnx", "onnx");
    write_file(models_dir() / "giga-ru" / "vocab.txt", "a 0\n");
    model::ModelManagerOptions o;
    o.data_dir = data_dir();
    o.resolve_resource = [root = dir.path() / "app"](const std::string& relative) -> base::Result<fs::path> {
      return root / relative;
    };
    // Both callbacks go to the settings store on each call, so the model manager and the commands
    // see one selection. They hold the store by shared pointer, which keeps it alive as long as
    // the manager keeps the callbacks.
    o.read_selected_model = [store = store] { return settings::get_settings(*store).selected_model; };
    o.write_selected_model = [store = store](const std::string& id) {
      (void)settings::update_settings(*store, [&](auto& s) { s.selected_model = id; });
    };
    o.events = events;
    o.builtin = {entry("wh", "wh.bin", model::EngineType::Whisper, {}),
                 entry("giga-ru", "giga-ru", model::EngineType::GigaAM, {"ru"}),
                 entry("remote", "remote.bin", model::EngineType::Whisper, {})};
    o.hf_endpoint = [] { return std::optional<std::string>(); };
    models = model::ModelManager::create(std::move(o)).value();

    TranscriptionManagerOptions t;
    t.models = catalog_of(models);
    t.settings = [store = store] { return settings::get_settings(*store); };
    t.events = events;
    // Captures the fixture and reads load_error at the time of the load, so a test can make
    // loading fail after the constructor has run. Otherwise the kind decides which fake is
    // wrapped, and both fakes share the one script.
    t.load_engine = [this](EngineKind kind, const fs::path&) -> base::Result<std::unique_ptr<LoadedEngine>> {
      if (load_error) return base::err(*load_error);
      if (kind == EngineKind::GigaAM)
        return std::make_unique<LoadedEngine>(
            std::unique_ptr<sonolith::SpeechModel>(std::make_unique<FakeGigaAm>(script)));
      return std::make_unique<LoadedEngine>(std::unique_ptr<WhisperTranscriber>(std::make_unique<FakeWhisper>(script)));
    };
    transcription = TranscriptionManager::create(std::move(t));

    state->manage(std::make_shared<shellkit::Runtime>(2, 2));
    state->manage(store);
    // The template argument registers the recorder under its interface type. Deduction would
    // register it as RecordedEvents instead.
    state->manage<base::EventEmitter>(events);
    state->manage(models);
    state->manage(transcription);
    // A known start for each test: nothing selected, Russian as the language and a five-minute
    // unload timeout. The timeout matters, because with immediate unloading a selection loads
    // nothing.
    change([](auto& s) {
      s.selected_model = "";
      s.selected_language = "ru";
      s.model_unload_timeout = settings::ModelUnloadTimeout::Min5;
    });
    // Forgets whatever the setup itself emitted, so the tests can compare whole event lists.
    events->clear();
  }

  fs::path data_dir() const { return dir.path() / "data"; }
  fs::path models_dir() const { return data_dir() / "models"; }

  // A failed ASSERT leaves this helper and not the test that called it; the failure is still
  // recorded.
  void change(const std::function<void(settings::AppSettings&)>& edit) {
    ASSERT_TRUE(settings::update_settings(*store, edit).ok());
  }
  settings::AppSettings stored() { return settings::get_settings(*store); }

  // Turns the asynchronous reply into a return value. The reply may come from another thread,
  // hence the mutex. The callback refers to locals of this function, which stay alive because the
  // function does not return before the answer is set.
  Answer call(const std::string& command, const std::string& payload = "{}") {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answer> answer;
    bridge::Call c;
    c.name = command;
    c.payload = nlohmann::json::parse(payload);
    c.reply = [&](bool ok, nlohmann::ordered_json value) {
      std::lock_guard lock(mutex);
      answer = Answer{ok, value.dump()};
      // Notified with the mutex held, so the waiting thread cannot return and destroy the
      // condition variable while notify_all is still running.
      cv.notify_all();
    };
    // ASSERT macros need a function returning void, so this is an EXPECT.
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(c))) << command;
    std::unique_lock lock(mutex);
    // The predicate looks at the answer itself, so a reply that came before the wait started is
    // not missed.
    cv.wait(lock, [&] { return answer.has_value(); });
    return *answer;
  }

  // Declared first because the store's paths are built from it. Members are destroyed in reverse
  // order, so the folder is also the last of them to go.
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store =
      std::make_shared<settings::SettingsStore>(settings::SettingsStore::Options{
          dir.path() / "data", dir.path() / "keys" / "settings.key", std::chrono::hours(1)});
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
  // While set, engine loads fail with this text; while empty, they succeed with a fake.
  std::optional<std::string> load_error;
  std::shared_ptr<model::ModelManager> models;
  std::shared_ptr<TranscriptionManager> transcription;
  std::shared_ptr<shellkit::AppState> state = std::make_shared<shellkit::AppState>();
  // Keeps to the state declared just above it, which the constructor fills before a test makes its
  // first call.
  bridge::Dispatcher dispatcher{*state, owner_enum_decoders()};
};

using Types = std::vector<std::string>;

TEST_F(ModelCommandsTest, SelectingLoadsAndTheStatusCommandsFollow) {
  // This command answers "true" while no model is loaded, even with no load running: it is "true"
  // here, "false" once "wh" is loaded, and "true" again after the manual unload.
  EXPECT_EQ(call("is_model_loading").text, "true");
  EXPECT_EQ(call("get_transcription_model_status").text, "null");
  EXPECT_EQ(call("get_model_load_status").text, R"({"is_loaded":false,"current_model":null})");

  auto selected = call("set_active_model", R"({"modelId":"wh"})");
  ASSERT_TRUE(selected.ok) << selected.text;
  EXPECT_EQ(selected.text, "null");
  EXPECT_EQ(events->types(), (Types{"loading_started", "loading_completed"}));
  EXPECT_EQ(stored().selected_model, "wh");
  EXPECT_EQ(call("is_model_loading").text, "false");
  EXPECT_EQ(call("get_transcription_model_status").text, R"("wh")");
  EXPECT_EQ(call("get_model_load_status").text, R"({"is_loaded":true,"current_model":"wh"})");

  // Selecting the selected and loaded model loads it again.
  events->clear();
  ASSERT_TRUE(call("set_active_model", R"({"modelId":"wh"})").ok);
  EXPECT_EQ(events->types(), (Types{"loading_started", "loading_completed"}));

  events->clear();
  auto unloaded = call("unload_model_manually");
  ASSERT_TRUE(unloaded.ok);
  EXPECT_EQ(events->types(), Types{"unloaded"});
  EXPECT_EQ(call("is_model_loading").text, "true");
}

TEST_F(ModelCommandsTest, LanguageFollowsTheModelsList) {
  struct Row {
    std::string language, model, stored;
  };
  // "giga-ru" lists only "ru", so "en" is replaced by "auto", while "ru" and "auto" stay. "wh" has
  // an empty list, which restricts nothing, so "de" stays.
  const std::vector<Row> rows = {
      {"en", "giga-ru", "auto"}, {"ru", "giga-ru", "ru"}, {"auto", "giga-ru", "auto"}, {"de", "wh", "de"}};
  for (const auto& row : rows) {
    // Set again for each row, because the selection before may have rewritten it: the first row
    // leaves "auto" behind.
    change([&](auto& s) { s.selected_language = row.language; });
    ASSERT_TRUE(call("set_active_model", R"({"modelId":")" + row.model + R"("})").ok) << row.model;
    EXPECT_EQ(stored().selected_language, row.stored) << row.language << " " << row.model;
  }
}

TEST_F(ModelCommandsTest, WithImmediateUnloadTheSelectionIsOnlyAnnounced) {
  // With this timeout the command saves the selection and emits one "selection_changed" in place
  // of the loading events; no engine is created.
  change([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  auto selected = call("set_active_model", R"({"modelId":"giga-ru"})");
  ASSERT_TRUE(selected.ok) << selected.text;
  EXPECT_EQ(events->types(), Types{"selection_changed"});
  // The whole text is compared, so "error" has to be present as null and not left out.
  EXPECT_EQ(events->last().dump(),
            R"({"event_type":"selection_changed","model_id":"giga-ru","model_name":"Model giga-ru","error":null})");
  EXPECT_FALSE(transcription->is_model_loaded());
  EXPECT_EQ(stored().selected_model, "giga-ru");
}

TEST_F(ModelCommandsTest, RefusedSelections) {
  // Starts from a real selection, so a refusal that wrote the new id, or cleared the old one,
  // would show up in the stored settings.
  change([](auto& s) { s.selected_model = "wh"; });
  struct Row {
    const char* name;
    std::string id;
    std::function<void()> arrange;
    std::string error;
  };
  // Keeps the loading guard alive after arrange() has returned, so the command runs while a load
  // seems to be in progress. The reset at the end of each round frees it.
  std::optional<TranscriptionManager::LoadingGuard> held;
  const std::vector<Row> rows = {
      {"unknown", "nope", [] {}, "Model not found: nope"},
      {"not downloaded", "remote", [] {}, "Model not downloaded: remote"},
      {"load running", "giga-ru", [&] { held.emplace(std::move(*transcription->try_begin_loading())); },
       "Model load already in progress"},
  };
  for (const auto& row : rows) {
    row.arrange();
    auto answer = call("set_active_model", R"({"modelId":")" + row.id + R"("})");
    EXPECT_FALSE(answer.ok) << row.name;
    // The reply is JSON, so the expected message is dumped as well, which adds the quotes and any
    // escapes.
    EXPECT_EQ(answer.text, nlohmann::json(row.error).dump()) << row.name;
    EXPECT_EQ(stored().selected_model, "wh") << row.name;
    held.reset();
  }
  // The flag is free again after every refusal.
  EXPECT_TRUE(transcription->try_begin_loading().has_value());
  EXPECT_FALSE(call("set_active_model", "{}").ok);  // no modelId: refused before the body
}

TEST_F(ModelCommandsTest, AFailedLoadRestoresThePreviousSelectionButNotTheLanguage) {
  // "en" is not in the list of "giga-ru", so selecting that model changes the language as well as
  // the selection, and the test can tell which of the two is put back.
  change([](auto& s) {
    s.selected_model = "";
    s.selected_language = "en";
  });
  load_error = "model not found: /x";
  auto answer = call("set_active_model", R"({"modelId":"giga-ru"})");
  ASSERT_FALSE(answer.ok);
  // The manager puts the engine kind and model id in front of the loader's own text, which follows
  // unchanged after the colon.
  EXPECT_EQ(answer.text, R"("Failed to load gigaam model giga-ru: model not found: /x")");
  EXPECT_EQ(stored().selected_model, "");
  EXPECT_EQ(stored().selected_language, "auto");
  EXPECT_EQ(events->types(), (Types{"loading_started", "loading_failed"}));
  // The failed load must give up the loading flag, or later selections would be refused as already
  // in progress.
  EXPECT_TRUE(transcription->try_begin_loading().has_value());
}

TEST_F(ModelCommandsTest, DeletingTheSelectedModelUnloadsAndClearsTheSelection) {
  ASSERT_TRUE(call("set_active_model", R"({"modelId":"giga-ru"})").ok);
  // Deleting a model that is not selected leaves the loaded model alone.
  events->clear();
  ASSERT_TRUE(call("delete_model", R"({"modelId":"wh"})").ok);
  EXPECT_TRUE(transcription->is_model_loaded());
  EXPECT_FALSE(fs::exists(models_dir() / "wh.bin"));
  EXPECT_EQ(stored().selected_model, "giga-ru");

  // The selected one: whatever is loaded is unloaded first.
  events->clear();
  auto deleted = call("delete_model", R"({"modelId":"giga-ru"})");
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_FALSE(transcription->is_model_loaded());
  EXPECT_EQ(stored().selected_model, "");
  EXPECT_FALSE(fs::exists(models_dir() / "giga-ru"));
  // The unload comes before the files go.
  ASSERT_GE(events->all().size(), 2u);
  EXPECT_EQ(events->all().front()["event"], "model-state-changed");
  // types() does not list the deletion: the recorder holds at least two events here, yet only
  // "unloaded" appears. That is why the order is checked through the first and last entries of
  // all().
  EXPECT_EQ(events->types(), Types{"unloaded"});
  EXPECT_EQ(events->all().back()["event"], "model-deleted");
}

TEST_F(ModelCommandsTest, AnAcceleratorChangeUnloadsALoadedModel) {
  // Nothing is loaded yet, so the change is accepted without an event.
  auto accelerator = call("change_whisper_accelerator_setting", R"({"accelerator":"cpu"})");
  ASSERT_TRUE(accelerator.ok) << accelerator.text;
  EXPECT_TRUE(events->all().empty());

  ASSERT_TRUE(call("set_active_model", R"({"modelId":"giga-ru"})").ok);
  for (const auto& [command, payload] : std::vector<std::pair<std::string, std::string>>{
           {"change_whisper_accelerator_setting", R"({"accelerator":"auto"})"},
           {"change_ort_accelerator_setting", R"({"accelerator":"cpu"})"},
           {"change_whisper_gpu_device", R"({"device":-1})"}}) {
    // Loaded anew in each round, since the command of the round before has unloaded the model.
    // Clearing the events afterwards leaves just those of the command under test.
    ASSERT_TRUE(transcription->load_model("giga-ru").ok());
    events->clear();
    ASSERT_TRUE(call(command, payload).ok) << command;
    EXPECT_EQ(events->types(), Types{"unloaded"}) << command;
    EXPECT_FALSE(transcription->is_model_loaded()) << command;
  }
}

}  // namespace
}  // namespace velmar::transcription::testing
