// Release-to-paste time of one dictation with a warm model, split into its parts: stopping the recording,
// the engine, the waits around the engine (the recording file), clean-up (the post-processing step),
// saving (history) and the paste (its fixed waits reported apart). The recorder, the engine, the keys and
// the clipboard are stand-ins; files, history and threads are real. Goal: everything but the engine's own
// time and the paste's fixed waits under 150 ms. Usage: bench-dictation [--engine-ms N] [--runs N]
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
#include "settings/settings_store.h"
#include "shellkit/app_state.h"
#include "shellkit/runtime.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmar;
using namespace velmar::dictation;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Marks {
  std::mutex lock;
  Clock::time_point stop_done, engine_start, engine_end, post_start, post_end, paste_queued;
  double paste_ms = 0, paste_waits_ms = 0;
};

struct NullEmitter final : base::EventEmitter {
  void emit(const std::string&, const nlohmann::ordered_json&) override {}
  void emit_to(const std::string&, const std::string&, const nlohmann::ordered_json&) override {}
};

class BenchRecorder final : public RecordingControl {
 public:
  BenchRecorder(Marks& marks, std::size_t samples) : marks_(marks), samples_(samples) {}
  base::Status try_start_recording(const std::string&) override { return base::ok_status(); }
  // Fills the buffer with a quiet sine of about 127 Hz at 16 kHz (0.05 radians per sample), so the
  // recording isn't silent. The mark is set after the filling, so the stop figure includes making
  // the samples.
  std::optional<StoppedRecording> stop_recording(const std::string&) override {
    StoppedRecording out;
    out.samples.resize(samples_);
    for (std::size_t i = 0; i < samples_; ++i) out.samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    out.recorded_count = samples_;
    marks_.stop_done = Clock::now();
    return out;
  }
  void cancel_recording(const std::optional<std::string>&) override {}
  bool is_recording() override { return false; }
  bool is_recording_binding(const std::string&) override { return false; }
  std::optional<std::string> get_recording_binding() override { return std::nullopt; }
  void apply_mute() override {}
  void remove_mute() override {}
  void reopen_after_sleep() override {}

 private:
  Marks& marks_;
  std::size_t samples_;
};

class BenchEngine final : public TranscriptionControl {
 public:
  BenchEngine(Marks& marks, int engine_ms) : marks_(marks), engine_ms_(engine_ms) {}
  void initiate_model_load() override {}
  // Ignores the audio and sleeps for the set time. The marks are taken around the sleep because it
  // may last longer than asked, and the extra must count as engine time and not as overhead.
  base::Result<std::string> transcribe(std::vector<float>, std::optional<Progress>) override {
    marks_.engine_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(engine_ms_));
    marks_.engine_end = Clock::now();
    return std::string("the quick brown fox jumps over the lazy dog and says hello to everybody");
  }
  bool is_model_loaded() override { return true; }
  base::Status unload_model() override { return base::ok_status(); }
  void maybe_unload_immediately(const std::string&) override {}

 private:
  Marks& marks_;
  int engine_ms_;
};

class BenchPostProcessor final : public PostProcessor {
 public:
  explicit BenchPostProcessor(Marks& marks) : marks_(marks) {}
  // Hands the raw text back unchanged. The first mark also ends the second wait around the engine
  // and the last one starts the saving time, so both are needed even though the work between them
  // is tiny.
  ProcessedTranscription post_process_transcription(const std::string& raw, bool) override {
    marks_.post_start = Clock::now();
    ProcessedTranscription out{raw, std::nullopt, std::nullopt};
    marks_.post_end = Clock::now();
    return out;
  }

 private:
  Marks& marks_;
};

// Accepts every key and all text without sending anything, so the paste figure contains the
// program's own steps but no time spent in a display server.
class NullSynth final : public platform::KeySynthesizer {
 public:
  base::Status press(platform::SynthKey) override { return base::ok_status(); }
  base::Status release(platform::SynthKey) override { return base::ok_status(); }
  base::Status click(platform::SynthKey) override { return base::ok_status(); }
  base::Status type_text(std::string_view) override { return base::ok_status(); }
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() override { return std::nullopt; }
  bool keyboard_grabbed_elsewhere() override { return false; }
};

class MemoryClipboard final : public platform::Clipboard {
 public:
  base::Result<platform::ClipboardSnapshot> read() override { return snapshot_; }
  // Replaces the items with a single text item, so a later read returns what was written last. The
  // paste code can thus save, overwrite and restore a clipboard without touching the user's own.
  base::Status write_text(const std::string& text) override {
    snapshot_.items = {{"UTF8_STRING", "UTF8_STRING", 8, text, text.size()}};
    return base::ok_status();
  }
  base::Status restore(const platform::ClipboardSnapshot& s) override {
    snapshot_ = s;
    return base::ok_status();
  }

 private:
  platform::ClipboardSnapshot snapshot_;
};

// Runs the task for one utterance length and prints the medians. Each run gets its own state,
// managers and marks, but the settings and the history stay in the same folder, so later runs, and
// the second length, work on a history that already has entries.
void run(double seconds, int engine_ms, int runs, const std::filesystem::path& dir) {
  std::vector<double> stop, waits_around_engine, cleanup, saving, paste, total_overhead, engine, paste_waits;
  for (int r = 0; r < runs; ++r) {
    Marks marks;
    shellkit::AppState state;
    auto runtime = std::make_shared<shellkit::Runtime>(1, 2);
    state.manage(runtime);
    state.manage(std::make_shared<settings::SettingsStore>(
        settings::SettingsStore::Options{dir / "data", dir / "settings.key", std::chrono::hours(1)}));
    state.manage<base::EventEmitter>(std::make_shared<NullEmitter>());
    // The length becomes a sample count at 16 kHz: 5 s gives 80,000 samples and 10 s gives
    // 160,000.
    state.manage<RecordingControl>(std::make_shared<BenchRecorder>(marks, static_cast<std::size_t>(seconds * 16000)));
    state.manage<TranscriptionControl>(std::make_shared<BenchEngine>(marks, engine_ms));
    state.manage<platform::Clipboard>(std::make_shared<MemoryClipboard>());
    auto synth = std::make_shared<InputSynthesizerState>();
    synth->synthesizer = std::make_unique<NullSynth>();
    state.manage(synth);
    history::HistoryManagerOptions options;
    options.data_dir = dir / "data";
    options.settings = [] { return history::HistorySettings{}; };
    options.events = std::make_shared<NullEmitter>();
    state.manage(history::HistoryManager::create(std::move(options)).value());
    auto env = std::make_shared<DictationEnvironment>();
    // Really waits, but adds up the time that was asked for, not the time that passed. If a 50 ms
    // wait takes 50.2 ms, the 0.2 ms stay in the paste figure as overhead.
    env->sleep = [&marks](std::chrono::milliseconds wait) {
      std::this_thread::sleep_for(wait);
      marks.paste_waits_ms += static_cast<double>(wait.count());
    };
    // Runs the job at once on the calling thread, so paste_ms is known when this returns. The mark
    // taken first closes the saving time, and paste_ms is counted from the same mark, which leaves
    // no gap between the two parts.
    env->queue_paste = [&marks, &state](std::function<void()> job) -> base::Status {
      marks.paste_queued = Clock::now();
      job();
      marks.paste_ms = ms(Clock::now() - marks.paste_queued);
      return base::ok_status();
    };
    state.manage(env);

    // The clock starts before the managers are put together, so looking them up and fetching the
    // outputs counts towards the stop figure.
    const auto released = Clock::now();
    DictationManagers managers{state.try_get<RecordingControl>(), state.try_get<TranscriptionControl>(),
                               state.try_get<history::HistoryManager>(), runtime, env};
    managers.settings = state.try_get<settings::SettingsStore>();
    managers.events = state.try_get<base::EventEmitter>();
    // The outputs that only log.
    managers.overlay = overlay(state);
    managers.tray = tray(state);
    managers.sounds = sounds(state);
    managers.shortcuts = shortcuts(state);
    managers.mute_gate = std::make_shared<MuteGate>();
    managers.counter = std::make_shared<DictationCounter>();
    managers.post_processor = std::make_shared<BenchPostProcessor>(marks);
    run_transcription_task(state, managers, "transcribe", false);
    // The marks are read only after the task has returned and the runtime has been shut down.
    runtime->shutdown();

    stop.push_back(ms(marks.stop_done - released));
    engine.push_back(ms(marks.engine_end - marks.engine_start));
    // Two stretches in one figure: from the end of the recording to the start of the engine, and
    // from the end of the engine to the start of the post-processing.
    waits_around_engine.push_back(ms(marks.engine_start - marks.stop_done) + ms(marks.post_start - marks.engine_end));
    cleanup.push_back(ms(marks.post_end - marks.post_start));
    saving.push_back(ms(marks.paste_queued - marks.post_end));
    // Takes the requested waits out of the paste. A paste of 120 ms with 110 ms of waits counts as
    // 10 ms here, and the 110 ms are reported apart.
    paste.push_back(marks.paste_ms - marks.paste_waits_ms);
    paste_waits.push_back(marks.paste_waits_ms);
    // The parts join end to end, so their sum is the time from release to the end of the paste,
    // less the engine's time and the waits. A part added to the marks must be added here too, or
    // the total falls short.
    total_overhead.push_back(stop.back() + waits_around_engine.back() + cleanup.back() + saving.back() + paste.back());
  }
  // Takes the vector by value, so sorting leaves the caller's order alone. With five runs it picks
  // the third smallest; with an even number it picks the upper of the two middle values. The
  // vector must not be empty, so there has to be at least one run.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The total is the median of the per-run totals, not the sum of the medians shown, so the
  // printed parts need not add up to it exactly.
  std::printf(
      "%4.0f s utterance: stop %.1f ms, around the engine %.1f ms, clean-up %.2f ms, saving %.1f ms, paste %.1f ms "
      "(+ %.0f ms fixed waits) -> %.1f ms besides the engine's %.1f ms%s\n",
      seconds, median(stop), median(waits_around_engine), median(cleanup), median(saving), median(paste),
      median(paste_waits), median(total_overhead), median(engine),
      median(total_overhead) < 150 ? "" : "  (over 150 ms)");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Release-to-paste time of one dictation"};
  int engine_ms = 300, runs = 5;
  app.add_option("--engine-ms", engine_ms, "the stand-in engine's time");
  app.add_option("--runs", runs, "runs per utterance length (median shown)");
  CLI11_PARSE(app, argc, argv);
  // These loggers would otherwise write their info lines between the results and inside the timed
  // stretches. Warnings still come through.
  for (const char* target : {"velmar_lib::managers::history", "velmar_lib::actions", "velmar_lib::clipboard",
                             "velmar_lib::dictation::outputs", "velmar_lib::audio_toolkit::audio::utils"})
    base::log::get(target)->set_level(spdlog::level::warn);
  // The process id in the name keeps two benches that run at the same time out of each other's
  // history and settings.
  auto dir = std::filesystem::temp_directory_path() / ("bench-dictation-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (double seconds : {5.0, 10.0}) run(seconds, engine_ms, runs, dir);
  // Done only after both lengths have run, because they share the folder.
  std::filesystem::remove_all(dir);
  return 0;
}
