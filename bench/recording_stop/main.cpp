// Times a dictation's stop: from the stop request to the trimmed samples being returned, for a recording
// of 10 s fed in real time (10 ms blocks of 16 kHz speech) through the recording manager with the real
// smoothed Silero detector. The stop waits for the block that carries the end marker, which comes at most
// one block period later; the figure that counts is the time beyond that block. Goal: under 30 ms.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio_toolkit/wav_reader.h"
#include "base/log_line.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/fake_audio_host.h"
#include "unit/audio_toolkit/speech_fixture.h"

namespace at = velmar::audio_toolkit;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kRate = 16000;
// Block size and period have to agree for the feed to run at real-time speed: 160 samples at
// 16,000 a second last 0.01 s, which is kPeriod.
constexpr size_t kBlock = 160;  // 10 ms
constexpr auto kPeriod = 10ms;
const char* const kText = "Dictation turns what you say into text. The recorder keeps the speech and drops the pauses.";

std::filesystem::path default_model() {
  // The error code keeps a failed lookup from throwing; the path is then empty and the model is
  // looked for relative to the working directory.
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "resources/models/silero_vad_v4.onnx";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the manager's events and drops them, so their delivery is no part of the measured stop.
class NoEvents final : public base::EventEmitter {
 public:
  void emit(const std::string&, const nlohmann::ordered_json&) override {}
  void emit_to(const std::string&, const std::string&, const nlohmann::ordered_json&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the stop of a 10 s recording through the recording manager"};
  std::filesystem::path input, model = default_model();
  int runs = 3;
  app.add_option("--input", input, "speech WAV at 16 kHz (repeated to 10 s)");
  app.add_option("--model", model, "Silero voice-activity model");
  app.add_option("--runs", runs, "recordings to time")->check(CLI::Range(1, 50));
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::warn);

  velmar::test::ScratchDir scratch;
  // Without --input the speech is made from kText at the required rate. A returned value is the
  // reason it failed, and the message then points to --input as the way round it.
  if (input.empty()) {
    input = scratch.path() / "speech16k.wav";
    if (auto why = velmar::test::make_speech_wav(input, kText, kRate, 0.3)) {
      std::fprintf(stderr, "recording_stop: %s (give --input)\n", why->c_str());
      return 1;
    }
  }
  auto audio = at::read_wav_mono(input);
  // Another sample rate is refused, not converted. The check for no samples also protects the loop
  // below, which would never reach its length by appending an empty clip.
  if (!audio || audio.value().sample_rate != kRate || audio.value().samples.empty()) {
    std::fprintf(stderr, "recording_stop: need a 16 kHz WAV\n");
    return 1;
  }
  std::vector<float> ten_seconds;
  // Repeats the clip and cuts the last copy to fit: a 3 s clip of 48,000 samples goes in three
  // times, then 16,000 samples of it make up 160,000. The exact length matters, because it is a
  // multiple of kBlock and the block copies further down rely on that.
  while (ten_seconds.size() < 10 * kRate) {
    const auto& s = audio.value().samples;
    ten_seconds.insert(ten_seconds.end(), s.begin(),
                       s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), 10 * kRate - ten_seconds.size())));
  }

  auto host = std::make_shared<platform::FakeAudioHost>();
  host->set_inputs({platform::FakeAudioHost::simple_input("Bench microphone")});
  // The block size is given in bytes: 160 floats of 4 bytes make 640.
  host->set_feed(kPeriod, kBlock * sizeof(float));
  velmar::audio::RecordingManagerOptions options;
  options.host = host;
  options.settings = [] {
    velmar::settings::AppSettings s;
    s.always_on_microphone = true;  // the stream's opening is not what is timed
    return s;
  };
  options.make_detector = velmar::audio::silero_detector(base::Result<std::filesystem::path>(model));
  options.events = std::make_shared<NoEvents>();
  auto made = velmar::audio::AudioRecordingManager::create(options);
  // With the microphone always on, the stream is expected to be open as soon as the manager
  // exists; if it isn't, the timings would include opening it, so the benchmark gives up.
  if (!made || !made.value()->stream_open()) {
    std::fprintf(stderr, "recording_stop: the recorder did not open\n");
    return 1;
  }
  auto manager = made.value();
  // Done once ahead of the runs, so the recorder's creation falls outside the timed span.
  if (auto created = manager->create_recorder(); !created) {
    std::fprintf(stderr, "recording_stop: %s\n", created.error().c_str());
    return 1;
  }

  std::vector<double> totals, beyond;
  size_t kept = 0;
  for (int run = 0; run < runs; ++run) {
    if (!manager->try_start_recording("bench")) return 1;
    // Queues the whole recording at once, as 1,000 blocks; the host then hands them out at its own
    // pace. Each copy reads a full block, which stays in bounds only because the length divides
    // evenly by kBlock.
    for (size_t i = 0; i < ten_seconds.size(); i += kBlock) {
      std::vector<std::byte> block(kBlock * sizeof(float));
      std::memcpy(block.data(), ten_seconds.data() + i, block.size());
      host->queue_block(std::move(block));
    }
    // The count is taken after queueing, so blocks delivered in the meantime can only lengthen the
    // wait, not end it while speech is still queued.
    auto delivered = host->delivered();
    while (host->delivered() < delivered + ten_seconds.size() / kBlock) std::this_thread::sleep_for(1ms);
    // The first block delivered after the request carries the end marker: the last one the stop waits for.
    const auto before = host->delivered();
    // Written by the watcher and read here only after join(), which orders the two accesses, so no
    // lock or atomic is needed.
    Clock::time_point last_block{};
    // The watcher ends only when one more block is delivered, so the host has to go on delivering
    // after the queued speech has run out.
    std::thread watcher([&] {
      while (host->delivered() == before) std::this_thread::sleep_for(50us);
      last_block = Clock::now();
    });
    auto t0 = Clock::now();
    auto stopped = manager->stop_recording("bench");
    auto t1 = Clock::now();
    // Joined before the early return below, because destroying a thread that is still joinable
    // terminates the program.
    watcher.join();
    if (!stopped) return 1;
    kept = stopped->second;
    totals.push_back(ms(t1 - t0));
    // The part of the stop that is not spent waiting for audio: if the stop takes 14 ms and the
    // block arrives 6 ms into it, 8 ms are counted here.
    beyond.push_back(ms(t1 - last_block));
  }
  // Sorting serves the medians and also puts the best time at the front and the worst at the back.
  // For an even number of runs the upper of the two middle values is taken: the third of four.
  std::sort(totals.begin(), totals.end());
  std::sort(beyond.begin(), beyond.end());
  double median = totals[totals.size() / 2];
  double period = std::chrono::duration<double, std::milli>(kPeriod).count();
  // `kept` comes from the last run; each run feeds the same samples. As seconds, 144,000 kept
  // samples would print as 9.00.
  std::printf("recording: 10.0 s fed in %zu-sample blocks every %.0f ms, %zu samples kept (%.2f s)\n", kBlock, period,
              kept, static_cast<double>(kept) / kRate);
  std::printf("stop to samples: median %.1f ms, best %.1f ms, worst %.1f ms over %d runs\n", median, totals.front(),
              totals.back(), runs);
  std::printf("beyond the last captured block: median %.1f ms, worst %.1f ms\n", beyond[beyond.size() / 2],
              beyond.back());
  std::printf("goal: under 30 ms beyond the last captured frame\n");
  manager->shutdown();
  return 0;
}
