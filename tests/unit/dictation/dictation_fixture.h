/*
 * DictationTest builds the fakes and hands them out by two routes: registered in an AppState, for
 * code that looks its services up, and gathered by managers(), for code that is given them. Both
 * routes lead to the same objects, so a test can set a fake's public fields and see the effect
 * either way. Time, waits, new threads and the paste queue go through DictationEnvironment hooks,
 * which by default run a job at once on the calling thread.
 */
#pragma once
// The dictation flow over fakes: one journal records, in order, what the recorder, the transcription
// manager, the overlay, tray, sounds, shortcuts, the keystroke synthesiser, the clipboard and the waits were
// asked to do. Settings, history and the runtime are the real ones in a temporary data folder.
#include "base/event_emitter.h"
#include "base/log.h"
#include "dictation/actions.h"
#include "dictation/dictation_task.h"
#include "dictation/environment.h"
#include "dictation/managers.h"
#include "dictation/outputs.h"
#include "dictation/paste.h"
#include "managers/history/history_manager.h"
#include "platform/clipboard.h"
#include "settings/settings_access.h"
#include "shellkit/app_state.h"
#include "shellkit/runtime.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace velmar::dictation::testing {

using test_support::LogCapture;

class Journal {
 public:
  void add(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
  }
  // Waits (at most 10 s) until `line` has been added; for work that runs on other threads.
  bool wait_for(const std::string& line) {
    // 2000 rounds of 5 ms make the 10 s. The lock is let go before each sleep, or the thread being
    // waited for could not add its line.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard guard(lock_);
        if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    // Returns and empties in one step under the lock, so each take holds just the lines added
    // since the last one.
    return std::exchange(lines_, {});
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

class RecordedEvents final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard guard(lock);
    sent.emplace_back(event, payload.dump());
  }
  void emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override {
    // The window label goes in front, as in "main:event". emit takes the lock itself, and the
    // mutex is not recursive, so it must not be held here.
    emit(label + ":" + event, payload);
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard guard(lock);
    return sent;
  }
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> sent;
};

class FakeRecorder final : public RecordingControl {
 public:
  explicit FakeRecorder(Journal& journal) : journal_(journal) {}
  // The attempt is written down before it can be refused, so failed starts show in the journal
  // too. A set `start_error` wins over "Already recording" and stays set for later starts.
  base::Status try_start_recording(const std::string& binding_id) override {
    journal_.add("try_start_recording " + binding_id);
    std::lock_guard guard(lock_);
    if (start_error) return *start_error;
    if (binding_) return base::err("Already recording");
    binding_ = binding_id;
    return base::ok_status();
  }
  std::optional<StoppedRecording> stop_recording(const std::string& binding_id) override {
    journal_.add("stop_recording " + binding_id);
    std::lock_guard guard(lock_);
    // An empty optional differs from every string, so this covers both an idle recorder and one
    // that belongs to another binding, which keeps recording.
    if (binding_ != binding_id) return std::nullopt;
    binding_.reset();
    // Hands out a copy, so the same samples come back for each recording until a test changes
    // them.
    return stopped;
  }
  void cancel_recording(const std::optional<std::string>& binding_id) override {
    journal_.add("cancel_recording " + binding_id.value_or("(any)"));
    std::lock_guard guard(lock_);
    // Without a binding id any recording is cancelled; with one, only its own.
    if (binding_ && (!binding_id || binding_ == binding_id)) binding_.reset();
  }
  bool is_recording() override {
    std::lock_guard guard(lock_);
    return binding_.has_value();
  }
  bool is_recording_binding(const std::string& binding_id) override {
    std::lock_guard guard(lock_);
    return binding_ == binding_id;
  }
  std::optional<std::string> get_recording_binding() override {
    std::lock_guard guard(lock_);
    return binding_;
  }
  void apply_mute() override {
    journal_.add("apply_mute");
    muted = true;
  }
  void remove_mute() override {
    journal_.add("remove_mute");
    muted = false;
  }
  void reopen_after_sleep() override { journal_.add("reopen_after_sleep"); }

  // Sets or clears the binding without a journal line and without the busy check, for tests that
  // need a given starting state.
  void set_recording(std::optional<std::string> binding) {
    std::lock_guard guard(lock_);
    binding_ = std::move(binding);
  }

  std::optional<base::Error> start_error;
  std::optional<StoppedRecording> stopped = StoppedRecording{std::vector<float>(20000, 0.1f), 20000};
  std::atomic<bool> muted{false};

 private:
  Journal& journal_;
  std::mutex lock_;
  std::optional<std::string> binding_;
};

class FakeTranscription final : public TranscriptionControl {
 public:
  explicit FakeTranscription(Journal& journal) : journal_(journal) {}
  void initiate_model_load() override { journal_.add("initiate_model_load"); }
  // Only the number of samples is recorded, as in "transcribe 20000". `throws` is looked at before
  // `result`, so it wins when both are set.
  base::Result<std::string> transcribe(std::vector<float> samples, std::optional<Progress>) override {
    journal_.add("transcribe " + std::to_string(samples.size()));
    if (throws) throw std::runtime_error("engine exploded");
    return result;
  }
  bool is_model_loaded() override { return true; }
  base::Status unload_model() override { return base::ok_status(); }
  void maybe_unload_immediately(const std::string& context) override { journal_.add("maybe_unload " + context); }

  base::Result<std::string> result = std::string("hello world");
  bool throws = false;

 private:
  Journal& journal_;
};

// One object stands in for four interfaces, so overlay, tray, sound and shortcut calls share one
// order in the journal.
class FakeOutputs final : public OverlayControl, public TrayControl, public FeedbackSounds, public ShortcutControl {
 public:
  explicit FakeOutputs(Journal& journal) : journal_(journal) {}
  void show_recording_overlay() override { journal_.add("overlay recording"); }
  void show_transcribing_overlay() override { journal_.add("overlay transcribing"); }
  void show_processing_overlay() override { journal_.add("overlay processing"); }
  void hide_recording_overlay() override { journal_.add("overlay hidden"); }
  // The state is written as its enum number, so reordering TrayState changes the expected lines.
  void change_tray_icon(TrayState state) override { journal_.add("tray " + std::to_string(static_cast<int>(state))); }
  void play_feedback_sound_blocking(FeedbackSound s) override {
    journal_.add(s == FeedbackSound::Start ? "sound start (waited)" : "sound stop (waited)");
  }
  void play_feedback_sound(FeedbackSound s) override {
    journal_.add(s == FeedbackSound::Start ? "sound start" : "sound stop");
  }
  void register_cancel_shortcut() override { journal_.add("register cancel"); }
  void unregister_cancel_shortcut() override { journal_.add("unregister cancel"); }
  void refresh_shortcuts() override { journal_.add("refresh shortcuts"); }

 private:
  Journal& journal_;
};

// Named key steps; `fail_on` ("click V") makes that step fail with "boom".
class FakeSynth final : public platform::KeySynthesizer {
 public:
  explicit FakeSynth(Journal& journal) : journal_(journal) {}
  base::Status press(platform::SynthKey key) override { return step("press", key); }
  base::Status release(platform::SynthKey key) override { return step("release", key); }
  base::Status click(platform::SynthKey key) override { return step("click", key); }
  base::Status type_text(std::string_view text) override {
    journal_.add("type " + std::string(text));
    // Here "type" alone matches, whatever the text; key steps need the full line, such as "click
    // V".
    if (fail_on == "type") return base::err("boom");
    return base::ok_status();
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() override { return std::make_pair(3, 4); }
  bool keyboard_grabbed_elsewhere() override {
    // With 2, the next two asks answer true and the third false; a negative count is never used
    // up. Only asks that find the keyboard grabbed are written down.
    if (grabbed_asks == 0) return false;
    if (grabbed_asks > 0) --grabbed_asks;
    journal_.add("keyboard grabbed");
    return true;
  }

  std::string fail_on, throw_on;
  int grabbed_asks = 0;  // how many asks find the keyboard grabbed by another program; negative: every ask

 private:
  // The line is added before the step fails or throws, so the journal ends with the step that
  // broke. If both fields name the same step, the returned error wins.
  base::Status step(const char* what, platform::SynthKey key) {
    std::string line = std::string(what) + " " + platform::key_name(key);
    journal_.add(line);
    if (line == fail_on) return base::err("boom");
    if (line == throw_on) throw std::runtime_error("synthesiser broke");
    return base::ok_status();
  }
  Journal& journal_;
};

class FakeClipboard final : public platform::Clipboard {
 public:
  explicit FakeClipboard(Journal& journal) : journal_(journal) {}
  base::Result<platform::ClipboardSnapshot> read() override {
    journal_.add("clipboard read");
    if (!text) return base::err("no text");
    platform::ClipboardSnapshot snapshot;
    snapshot.items.push_back({"UTF8_STRING", "UTF8_STRING", 8, *text, text->size()});
    return snapshot;
  }
  base::Status write_text(const std::string& t) override {
    journal_.add("clipboard write '" + t + "'");
    // A failed write leaves the earlier text in place.
    if (fail_writes) return base::err("clipboard gone");
    text = t;
    return base::ok_status();
  }
  base::Status restore(const platform::ClipboardSnapshot& snapshot) override {
    // A snapshot without text leaves an empty string, not nullopt, so a later read succeeds.
    // `fail_writes` has no effect here.
    text = snapshot.text().value_or("");
    journal_.add("clipboard restore '" + *text + "'");
    return base::ok_status();
  }
  std::optional<std::string> text;
  bool fail_writes = false;

 private:
  Journal& journal_;
};

class DictationTest : public ::testing::Test {
 protected:
  DictationTest() {
    env->now = [this] { return now(); };
    // The wait is noted but neither blocks nor moves the clock; a test that needs time to pass
    // calls advance.
    env->sleep = [this](std::chrono::milliseconds ms) { journal.add("wait " + std::to_string(ms.count())); };
    // By default the job has finished before spawn_thread returns. With `defer_threads` set it is
    // kept in `deferred`, and the test decides when to run it and so what happens in between.
    env->spawn_thread = [this](std::function<void()> job) {
      if (defer_threads)
        deferred.push_back(std::move(job));
      else
        job();
    };
    env->queue_paste = [this](std::function<void()> job) -> base::Status {
      // A refused paste returns the error without running the job.
      if (!paste_queue_error.empty()) return base::err(paste_queue_error);
      job();
      return base::ok_status();
    };
    history = make_history(data_dir);
    rebuild_state();
    for (const char* target : {"velmar_lib::actions", "velmar_lib::transcription_coordinator", "velmar_lib::clipboard",
                               "velmar_lib::shortcut::handler", "velmar_lib::utils"})
      base::log::get(target)->set_level(spdlog::level::debug);
  }

  // The settings callback gives constants, so changes made through change_settings do not reach
  // the history. The folder is a parameter so that a test can open a history elsewhere.
  std::shared_ptr<history::HistoryManager> make_history(const std::filesystem::path& folder) {
    history::HistoryManagerOptions options;
    options.data_dir = folder;
    options.settings = [] { return history::HistorySettings{100, settings::RecordingRetentionPeriod::Never}; };
    options.events = events;
    return history::HistoryManager::create(std::move(options)).value();
  }

  // Registers everything in `state` (a fresh one when the test replaced it).
  void rebuild_state() {
    state->manage(store);
    state->manage<base::EventEmitter>(events);
    // Registered under the interface and not under the fake's own type, since that is the type
    // lookups ask for.
    state->manage<RecordingControl>(recorder);
    state->manage<TranscriptionControl>(transcription);
    state->manage<OverlayControl>(outputs);
    state->manage<TrayControl>(outputs);
    state->manage<FeedbackSounds>(outputs);
    state->manage<ShortcutControl>(outputs);
    state->manage<platform::Clipboard>(clipboard);
    state->manage(runtime);
    state->manage(env);
    state->manage(history);
    auto synth_state = std::make_shared<InputSynthesizerState>();
    auto fake = std::make_unique<FakeSynth>(journal);
    // Taken before the move, as `fake` is null afterwards. `synth` does not own the object: it is
    // valid while the registered synthesizer lives, and each call of rebuild_state points it at a
    // new one, whose fail_on and throw_on are empty again.
    synth = fake.get();
    synth_state->synthesizer = std::move(fake);
    state->manage(synth_state);
  }
  // Runs before any member is destroyed, so the runtime is shut down while the journal and the
  // fakes its jobs may use still exist.
  ~DictationTest() override { runtime->shutdown(); }

  // What the application's wiring hands the flow, here the fakes.
  DictationManagers managers() {
    DictationManagers handed{recorder, transcription, history, runtime, env};
    handed.settings = store;
    handed.events = events;
    handed.overlay = outputs;
    handed.tray = outputs;
    handed.sounds = outputs;
    handed.shortcuts = outputs;
    handed.mute_gate = mute_gate;
    handed.counter = counter;
    // Null unless the test has set it; the pointer is copied here, so it must be set before
    // managers() is called.
    handed.post_processor = post_processor;
    return handed;
  }

  dictation::TimePoint now() {
    std::lock_guard guard(clock_lock);
    return clock;
  }
  void advance(std::chrono::milliseconds ms) {
    std::lock_guard guard(clock_lock);
    clock += ms;
  }
  void change_settings(const std::function<void(settings::AppSettings&)>& change) {
    // A failed ASSERT leaves only this helper; the test itself goes on, marked as failed.
    ASSERT_TRUE(settings::update_settings(*store, change));
  }
  std::vector<history::HistoryEntry> entries() {
    return history->get_history_entries(std::nullopt, std::nullopt).value().entries;
  }

  // The order of these members matters. Paths come from `dir`, the store needs `data_dir`, and the
  // fakes keep a reference to `journal`; as members are destroyed in reverse, the folder goes
  // last.
  test_support::TempDir dir;
  std::filesystem::path data_dir = dir.path() / "data";
  Journal journal;
  std::shared_ptr<settings::SettingsStore> store = std::make_shared<settings::SettingsStore>(
      settings::SettingsStore::Options{data_dir, dir.path() / "keys" / "settings.key", std::chrono::hours(1)});
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>(journal);
  std::shared_ptr<FakeTranscription> transcription = std::make_shared<FakeTranscription>(journal);
  std::shared_ptr<FakeOutputs> outputs = std::make_shared<FakeOutputs>(journal);
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(journal);
  std::shared_ptr<shellkit::Runtime> runtime = std::make_shared<shellkit::Runtime>(1, 2);
  std::shared_ptr<DictationEnvironment> env = std::make_shared<DictationEnvironment>();
  std::shared_ptr<MuteGate> mute_gate = std::make_shared<MuteGate>();
  std::shared_ptr<DictationCounter> counter = std::make_shared<DictationCounter>();
  std::shared_ptr<PostProcessor> post_processor;
  std::shared_ptr<history::HistoryManager> history;
  std::shared_ptr<shellkit::AppState> state = std::make_shared<shellkit::AppState>();
  FakeSynth* synth = nullptr;
  std::mutex clock_lock;
  // Starts well above zero, so a test can also set the clock back, for instance by 500 ms.
  dictation::TimePoint clock{std::chrono::seconds(1000)};
  bool defer_threads = false;
  std::vector<std::function<void()>> deferred;
  std::string paste_queue_error;
};

}  // namespace velmar::dictation::testing
