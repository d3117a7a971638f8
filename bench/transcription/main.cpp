// Transcription manager figures on a generated Whisper model (random weights, the real layout and size):
//   1. the manager's overhead over the bare engine call for a 10 s recording with the model loaded (goal: < 2 %);
//   2. the time from a load request (initiate_model_load) to "loading_completed" for the base-size model.
// The model is written by the shared generator (make-whisper-ggml.py); the recording is speech-16k.wav repeated.
#include "managers/transcription/transcription_manager.h"
#include "speech/wav_input.h"
#include "base/log_line.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velmar::transcription;

namespace {

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Takes a copy, so the caller's order is kept, and needs at least one value. For an even count it
// returns the upper of the two middle values: of four, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A catalog of one generated file. Only the id "bench" has a record, while the path is returned
// for whatever id is asked, so bench_settings must select "bench" for the two to agree.
class OneModel final : public ModelCatalog {
 public:
  explicit OneModel(fs::path path) : path_(std::move(path)) {}
  std::optional<ModelRecord> get_model_info(const std::string& id) const override {
    if (id != "bench") return std::nullopt;
    return ModelRecord{"bench", "Bench model", true, EngineKind::Whisper, {}};
  }
  base::Result<fs::path> get_model_path(const std::string&) const override { return path_; }

 private:
  fs::path path_;
};

// Notes when "loading_completed" arrives.
class LoadWatch final : public base::EventEmitter {
 public:
  void emit(const std::string&, const nlohmann::ordered_json& payload) override {
    if (payload["event_type"] != "loading_completed") return;
    // The time is noted under the lock before the waiter is woken, so the delay in waking the main
    // thread doesn't count towards the load time.
    std::lock_guard lock(mutex_);
    completed_ = Steady::now();
    cv_.notify_all();
  }
  void emit_to(const std::string&, const std::string& event, const nlohmann::ordered_json& payload) override {
    emit(event, payload);
  }
  // Returns when the event arrived, not when the wait ended. The predicate also covers an event
  // that came before the call, and the reset makes the next call wait for a new load instead of
  // returning the old time.
  Steady::time_point wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return completed_.has_value(); });
    auto at = *completed_;
    completed_.reset();
    return at;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Empty until a load completes and again once wait() has taken the time; guarded by mutex_.
  std::optional<Steady::time_point> completed_;
};

velmar::settings::AppSettings bench_settings() {
  velmar::settings::AppSettings s;
  s.selected_model = "bench";
  s.selected_language = "auto";
  // Idle unloading is off, so the model stays loaded between rounds and no reload slips into the
  // transcription times.
  s.model_unload_timeout = velmar::settings::ModelUnloadTimeout::Never;
  return s;
}

// The parameters the manager gives the engine for these settings.
sonolith::WhisperParams manager_params() {
  sonolith::WhisperParams p;
  // These have to stay equal to what the manager passes. Otherwise the two sides would decode
  // differently and the overhead figure would include that difference.
  p.no_speech_thold = 0.2f;
  p.suppress_nst = true;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Transcription manager overhead over the bare Whisper engine, and model load time"};
  fs::path shared = VELMAR_SHARED_DIR;
  std::string preset = "base";
  int rounds = 5;
  fs::path keep;
  app.add_option("--shared", shared, "Shared folder holding tools/ and testdata/")->capture_default_str();
  app.add_option("--preset", preset, "Model size to generate (test, base, small)")->capture_default_str();
  app.add_option("--rounds", rounds, "Transcriptions per side (medians are reported)")->capture_default_str();
  app.add_option("--keep", keep, "Folder that keeps the generated model (reused when present)");
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::warn);

  const fs::path generator = shared / "tools" / "make-whisper-ggml.py";
  const fs::path wav = shared / "testdata" / "whisper" / "speech-16k.wav";
  if (!fs::exists(generator) || !fs::exists(wav)) {
    fmt::print(stderr, "shared folder incomplete: {}\n", shared.string());
    return 1;
  }
  const fs::path dir =
      keep.empty() ? fs::temp_directory_path() / fmt::format("transcription-bench-{}", ::getpid()) : keep;
  fs::create_directories(dir);
  // The preset is part of the name, so one kept folder can hold several sizes without mixing them
  // up.
  const fs::path model = dir / (preset + "-f16.bin");
  if (!fs::exists(model)) {
    const auto cmd = fmt::format("/usr/bin/python3 '{}' '{}' --preset {} --ftype 1 > /dev/null", generator.string(),
                                 model.string(), preset);
    if (std::system(cmd.c_str()) != 0) {
      fmt::print(stderr, "generating the {} model failed\n", preset);
      return 1;
    }
  }
  auto speech = sonolith::read_wav_samples(wav);
  if (!speech) {
    fmt::print(stderr, "{}\n", speech.error());
    return 1;
  }
  std::vector<float> recording;
  while (recording.size() < 160'000) recording.insert(recording.end(), speech.value().begin(), speech.value().end());
  // 160,000 samples are 10 s at 16 kHz. Whole copies are appended until that is reached, then the
  // excess is cut: a clip of 48,000 samples is added four times, giving 192,000, and loses the
  // last 32,000.
  recording.resize(160'000);

  // Load time: request to ready, through the manager's background load.
  auto watch = std::make_shared<LoadWatch>();
  TranscriptionManagerOptions options;
  options.models = std::make_shared<OneModel>(model);
  options.settings = bench_settings;
  options.events = watch;
  auto manager = TranscriptionManager::create(options);
  std::vector<double> loads;
  // Each round unloads first, so the request always has a real load to do. The median of three
  // keeps a single slow load from setting the figure.
  for (int i = 0; i < 3; ++i) {
    (void)manager->unload_model();
    // The clock starts before the request, so the time the request itself takes is part of the
    // result.
    const auto start = Steady::now();
    manager->initiate_model_load();
    loads.push_back(std::chrono::duration<double>(watch->wait() - start).count());
  }

  // A second, separate copy of the model: the manager still holds the one from the last load
  // round, so both are in memory during the comparison.
  auto bare = sonolith::WhisperEngine::load(model);
  if (!bare) {
    fmt::print(stderr, "{}\n", bare.error());
    return 1;
  }
  // Both sides warm once, then alternate so drifts of the machine fall on both.
  (void)bare.value().transcribe(recording, manager_params());
  (void)manager->transcribe(recording);
  std::vector<double> bare_times, managed_times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Steady::now();
    (void)bare.value().transcribe(recording, manager_params());
    bare_times.push_back(seconds_since(start));
    start = Steady::now();
    auto text = manager->transcribe(recording);
    // The time is stored before the result is checked, which keeps the error handling out of the
    // measurement.
    managed_times.push_back(seconds_since(start));
    if (!text) {
      fmt::print(stderr, "{}\n", text.error());
      return 1;
    }
  }
  // Overhead is the difference relative to the bare engine: medians of 2.00 s and 2.03 s print as
  // +1.50 %. Noise can make the manager's median the smaller one, and the figure then comes out
  // negative.
  const double b = median(bare_times), m = median(managed_times);
  fmt::print("model: {} ({:.1f} MB)\n", preset, static_cast<double>(fs::file_size(model)) / 1e6);
  fmt::print("load request to ready: median {:.3f} s of {}\n", median(loads), loads.size());
  fmt::print("10 s recording, warm model: bare engine {:.3f} s, manager {:.3f} s, overhead {:+.2f} % (goal < 2 %)\n", b,
             m, (m - b) / b * 100.0);
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
