/*
 * Lets tests drive a TranscriptionManager without model files or long waits. ManagerTest owns the
 * shared pieces, and options() wires them in: catalogue, settings, clock, events, and a
 * load_engine that hands out fake engines tied to one EngineScript. A test prepares the settings
 * and the script, calls manager(), then reads back the recorded calls, paths and events. The
 * recorders take locks, so they can be read while another thread is inside the manager.
 */
#pragma once
// The transcription manager over stand-ins: a catalogue in memory, engines that answer what the test says,
// a clock moved by hand, settings in memory and a recording event bus.
#include "managers/transcription/transcription_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmar::transcription::testing {

using json = nlohmann::ordered_json;

class RecordedEvents final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    // Stored as {"event": name, "payload": value}. The payload passes through its text, so a
    // string that is not valid UTF-8 throws here.
    sent_.push_back(json{{"event", event}, {"payload", json::parse(payload.dump())}});
  }
  void emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override {
    // Label "main" and event "x" are recorded as "main:x", so types() and last() pass over
    // model-state events sent this way.
    emit(label + ":" + event, payload);
  }
  // Hands out a copy made under the lock, so the caller can walk through it while other threads go
  // on emitting.
  std::vector<json> all() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The event types of "model-state-changed", in order.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : all())
      if (e["event"] == kModelStateChanged) out.push_back(e["payload"]["event_type"]);
    return out;
  }
  // The payload of the last "model-state-changed".
  json last() const {
    // Searches a copy from its newest entry; a JSON null means that no such event has been
    // recorded since the last clear().
    const auto events = all();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if ((*it)["event"] == kModelStateChanged) return (*it)["payload"];
    return nullptr;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> sent_;
};

// The methods lock, but the maps are public: a test that changes one directly while another thread
// may read it must hold mutex_ itself.
class FakeCatalog final : public ModelCatalog {
 public:
  std::optional<ModelRecord> get_model_info(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    auto it = records.find(id);
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  base::Result<std::filesystem::path> get_model_path(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    // A scripted error wins over a scripted path. An id with neither gives "/models/" plus the id,
    // even when records does not hold it: "giga" becomes /models/giga, whose file name is the id
    // again.
    if (auto it = path_errors.find(id); it != path_errors.end()) return base::err(it->second);
    auto dir = paths.find(id);
    return dir != paths.end() ? dir->second : std::filesystem::path("/models") / id;
  }
  void add(ModelRecord record) {
    std::lock_guard lock(mutex_);
    // A record with the same id is replaced. std::move is only a cast here, so the key is still
    // read before the assignment empties the record.
    records[record.id] = std::move(record);
  }

  mutable std::mutex mutex_;
  std::map<std::string, ModelRecord> records;
  std::map<std::string, std::string> path_errors;
  std::map<std::string, std::filesystem::path> paths;
};

// Time moves only when the test (or a sleeper) moves it.
class ManualClock final : public Clock {
 public:
  std::uint64_t unix_millis() const override { return unix_ms.load(); }
  std::uint64_t steady_millis() const override { return steady_ms.load(); }
  void sleep_for(std::chrono::milliseconds d) override {
    // A sleep of 10 s adds 10000 to steady_ms at once but costs only a short real pause, which
    // keeps a polling loop from spinning. unix_ms stays as it was, and the durations of several
    // sleepers add up.
    steady_ms += static_cast<std::uint64_t>(d.count());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::atomic<std::uint64_t> unix_ms{1'700'000'000'000};
  std::atomic<std::uint64_t> steady_ms{0};
};

// What the fake engines saw and what they answer.
struct EngineScript {
  // Held by the fakes only while they append to the two call lists. The answers are read without
  // it, so a test must not change them from another thread during an engine call.
  std::mutex mutex;
  std::string text = "hello world";
  std::optional<std::string> error;       // returned as an engine error
  std::optional<std::string> throw_what;  // thrown from the engine call
  std::function<void()> during_call;      // runs inside the engine call
  std::vector<sonolith::WhisperParams> whisper_calls;
  std::vector<int> whisper_progress;      // percents the Whisper engine reports during its call
  std::vector<std::size_t> gigaam_calls;  // samples per call
};

class FakeWhisper final : public WhisperTranscriber {
 public:
  explicit FakeWhisper(std::shared_ptr<EngineScript> script) : script_(std::move(script)) {}
  sonolith::Result<sonolith::TranscriptionResult> transcribe(std::span<const float>,
                                                             const sonolith::WhisperParams& params) override {
    {
      std::lock_guard lock(script_->mutex);
      script_->whisper_calls.push_back(params);
    }
    // Runs with the mutex released, so the hook may block or take the lock itself. The answers are
    // read after it, so it can still choose this call's outcome: throw_what wins over error, and
    // error over text.
    if (script_->during_call) script_->during_call();
    if (script_->throw_what) throw std::runtime_error(*script_->throw_what);
    if (script_->error) return sonolith::EngineError::inference(*script_->error);
    // The abort callback is asked before each percent and once more before the answer. With {10,
    // 50}, an abort raised while 10 is reported ends the call as cancelled and 50 is never sent.
    for (int percent : script_->whisper_progress) {
      if (params.abort_callback && params.abort_callback()) return sonolith::EngineError::cancelled();
      if (params.progress_callback) params.progress_callback(percent);
    }
    if (params.abort_callback && params.abort_callback()) return sonolith::EngineError::cancelled();
    return sonolith::TranscriptionResult{script_->text, std::vector<sonolith::TranscriptionSegment>{}};
  }

 private:
  std::shared_ptr<EngineScript> script_;
};

class FakeGigaAm final : public sonolith::SpeechModel {
 public:
  explicit FakeGigaAm(std::shared_ptr<EngineScript> script) : script_(std::move(script)) {}
  sonolith::ModelCapabilities capabilities() const override { return {"GigaAM", "gigaam", {"ru"}, 16000}; }
  sonolith::Result<sonolith::TranscriptionResult> transcribe(std::span<const float> samples,
                                                             const sonolith::TranscribeOptions&) override {
    {
      std::lock_guard lock(script_->mutex);
      // One entry for each call, so the list shows into what lengths a recording was cut.
      script_->gigaam_calls.push_back(samples.size());
    }
    if (script_->during_call) script_->during_call();
    if (script_->throw_what) throw std::runtime_error(*script_->throw_what);
    if (script_->error) return sonolith::EngineError::inference(*script_->error);
    // No segment list at all, where FakeWhisper returns one that is present but empty.
    return sonolith::TranscriptionResult{script_->text, std::nullopt};
  }

 private:
  std::shared_ptr<EngineScript> script_;
};

// Every frame is speech, so the chunked transcriber cuts at its maximum length.
class AlwaysSpeech final : public sonolith::ChunkingVad {
 public:
  size_t frame_size() const override { return 480; }
  sonolith::Result<bool> push_frame(std::span<const float>) override { return true; }
  std::vector<float> take_prefill() override { return {}; }
  void reset() override {}
};

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    catalog->add({"whisper-a", "Whisper A", true, EngineKind::Whisper, {}});
    catalog->add({"whisper-b", "Whisper B", true, EngineKind::Whisper, {"en", "de"}});
    catalog->add({"giga", "GigaAM", true, EngineKind::GigaAM, {"ru"}});
    catalog->add({"absent", "Absent model", false, EngineKind::Whisper, {}});
    // Unloading starts switched off; a test about it picks another timeout with set().
    current.model_unload_timeout = settings::ModelUnloadTimeout::Never;
  }

  TranscriptionManagerOptions options() {
    TranscriptionManagerOptions o;
    o.models = catalog;
    o.settings = [this] {
      std::lock_guard lock(settings_mutex);
      return current;
    };
    o.events = events;
    o.clock = clock;
    o.load_engine = [this](EngineKind kind,
                           const std::filesystem::path& path) -> base::Result<std::unique_ptr<LoadedEngine>> {
      {
        std::lock_guard lock(loads_mutex);
        loaded_paths.push_back(path);
      }
      // Called without loads_mutex, so a test can hold a load here and read loaded_paths
      // meanwhile. The path is noted before and load_error is read after, so a failed load is
      // listed too and the gate can still decide the result.
      if (load_gate) load_gate();
      if (load_error) return base::err(*load_error);
      if (kind == EngineKind::GigaAM)
        return std::make_unique<LoadedEngine>(
            std::unique_ptr<sonolith::SpeechModel>(std::make_unique<FakeGigaAm>(script)));
      // Every kind other than GigaAM gets the Whisper fake.
      return std::make_unique<LoadedEngine>(std::unique_ptr<WhisperTranscriber>(std::make_unique<FakeWhisper>(script)));
    };
    o.engine_memory = [this](EngineKind, const std::filesystem::path& path) -> base::Result<EngineMemory> {
      std::lock_guard lock(loads_mutex);
      // Looked up by the last part of the path, so /models/giga finds the entry "giga". A model
      // without an entry gives an error, not a size of zero.
      if (auto it = memory.find(path.filename().string()); it != memory.end()) return it->second;
      return base::err("no figures for " + path.string());
    };
    o.is_recording = [this] { return recording.load(); };
    o.resolve_vad_model_path = [] { return base::Result<std::filesystem::path>(std::filesystem::path("silero.onnx")); };
    o.create_chunking_vad =
        [](const std::filesystem::path&) -> sonolith::Result<std::unique_ptr<sonolith::ChunkingVad>> {
      return std::unique_ptr<sonolith::ChunkingVad>(std::make_unique<AlwaysSpeech>());
    };
    return o;
  }

  TranscriptionManager& manager() {
    // Created on the first call with the catalogue, events and clock held at that moment, so
    // replace those before it. Nothing guards manager_, so make the first call before starting
    // threads that use it.
    if (!manager_) manager_ = TranscriptionManager::create(options());
    return *manager_;
  }

  void set(const std::function<void(settings::AppSettings&)>& change) {
    // The change runs under the mutex that the settings callback also takes, so it must not call
    // set() or anything that reads the settings: the mutex is not recursive and would deadlock.
    std::lock_guard lock(settings_mutex);
    change(current);
  }

  std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
  std::mutex settings_mutex;
  settings::AppSettings current;
  std::atomic<bool> recording{false};
  std::optional<std::string> load_error;
  std::function<void()> load_gate;
  std::mutex loads_mutex;
  std::vector<std::filesystem::path> loaded_paths;
  std::map<std::string, EngineMemory> memory;  // by the model path's file name (the id)
  // Declared last and so destroyed first: the callbacks from options() capture this fixture and
  // use the members above. A test must not keep a copy of the pointer beyond the fixture's life.
  std::shared_ptr<TranscriptionManager> manager_;
};

}  // namespace velmar::transcription::testing
