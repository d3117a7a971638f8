// Start-sound latency: the feedback output is opened first (as the start-up prewarm does), then each run
// adds the sound to its mixer and waits for the first non-silent sample on the default output's monitor.
// The figure includes the monitor's own capture fragment (20 ms), so it is an upper bound.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include "audio_toolkit/sound_file.h"
#include "commands/dictation/audio_feedback_output.h"
#include "platform/pulse_audio_host.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  CLI::App app{"Start-sound latency on the default output (goal: under 60 ms)"};
  std::string sound = std::string(VELMAR_SOURCE_DIR) + "/resources/marimba_start.wav";
  int runs = 10;
  app.add_option("--sound", sound, "Sound file to play");
  app.add_option("--runs", runs, "Number of runs");
  CLI11_PARSE(app, argc, argv);

  auto host = std::make_shared<platform::PulseAudioHost>();
  velmar::dictation::AudioFeedbackOutput output(host);
  if (auto ready = output.ensure(std::nullopt); !ready) {
    std::cerr << "feedback output: " << ready.error() << "\n";
    return 1;
  }
  auto mixer = output.mixer();
  auto samples = velmar::audio_toolkit::decode_sound_file(sound, mixer->channels(), mixer->sample_rate());
  if (!samples) {
    std::cerr << samples.error() << "\n";
    return 1;
  }
  auto sink = host->default_output_device();
  if (!sink) {
    std::cerr << "no default output device\n";
    return 1;
  }
  std::atomic<bool> heard{false};
  std::atomic<Clock::rep> heard_at{0};
  platform::CaptureCallbacks callbacks;
  callbacks.data = [&](std::span<const std::byte> data) {
    std::span<const float> floats(reinterpret_cast<const float*>(data.data()), data.size() / sizeof(float));
    if (!heard && std::any_of(floats.begin(), floats.end(), [](float s) { return std::abs(s) > 1e-3f; })) {
      heard_at = Clock::now().time_since_epoch().count();
      heard = true;
    }
  };
  auto monitor = host->build_input_stream({sink->id + ".monitor", std::nullopt},
                                          {1, mixer->sample_rate(), platform::SampleFormat::F32}, callbacks);
  if (!monitor || !monitor.value()->play()) {
    std::cerr << "could not record the output's monitor\n";
    return 1;
  }

  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    heard = false;
    auto start = Clock::now();
    auto source = mixer->add(samples.value(), 1.0f);
    if (!source) break;
    while (!heard && Clock::now() - start < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (heard)
      latencies.push_back(
          std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(heard_at.load())) - start)
              .count());
    source.value()->wait(std::chrono::seconds(5));
  }
  if (latencies.empty()) {
    std::cerr << "the sound was never heard on the monitor\n";
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  std::cout << "start sound latency over " << latencies.size() << " runs: median " << latencies[latencies.size() / 2]
            << " ms, max " << latencies.back() << " ms (goal < 60 ms)\n";
  return 0;
}
