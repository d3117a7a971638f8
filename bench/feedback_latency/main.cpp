// Start-sound latency: the feedback output is opened first (as the start-up prewarm does), then each run
// adds the sound to its mixer and waits for the first non-silent sample on the default output's monitor.
// The figure includes the monitor's own capture fragment (20 ms), so it is an upper bound.
//
// The first sound after opening is timed apart and left out of the figures: a sink that had no stream
// before (a null sink, for one) has already rendered up to two seconds of silence in one block, and can
// take back only as much as the new, short latency allows, so that sound may wait up to that block's end.
// The program opens its output at start-up, long before the first dictation; the runs measure that warm
// output.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_toolkit/sound_file.h"
#include "dictation/audio_feedback_output.h"
#include "platform/pulse_audio_host.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  CLI::App app{"Start-sound latency on the default output (goal: under 60 ms)"};
  std::string sound = std::string(VELMAR_SOURCE_DIR) + "/resources/marimba_start.wav";
  int runs = 30;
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

  // One sound: the time until it was heard, or none after 3 s.
  auto play_once = [&]() -> std::optional<double> {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    heard = false;
    auto start = Clock::now();
    auto source = mixer->add(samples.value(), 1.0f);
    if (!source) return std::nullopt;
    while (!heard && Clock::now() - start < std::chrono::seconds(3))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    source.value()->wait(std::chrono::seconds(5));
    if (!heard) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(heard_at.load())) - start)
        .count();
  };

  auto first = play_once();
  std::cout << "first sound after opening the output: "
            << (first ? std::to_string(*first) + " ms" : std::string("not heard")) << "\n";
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < runs; ++i) {
    if (auto latency = play_once())
      latencies.push_back(*latency);
    else
      ++missed;
  }
  if (latencies.empty()) {
    std::cerr << "the sound was never heard on the monitor\n";
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  std::cout << "start sound latency over " << latencies.size() << " runs: median " << latencies[latencies.size() / 2]
            << " ms, max " << latencies.back() << " ms (goal < 60 ms)";
  if (missed) std::cout << ", " << missed << " not heard within 3 s";
  std::cout << "\n";
  return missed ? 1 : 0;
}
