// GigaAM engine speed: generates a network of the real GigaAM size class (a Conformer-sized stack of
// products, about 240 M weights at the defaults) into a temporary folder, and reports per thread count the
// load time, the real-time factor on synthetic audio, and the share of time spent outside the ONNX
// session (features and decoding). The goal for that share is under 5 %.
//   gigaam-bench [--threads 8,1] [--layers 16] [--width 768] [--seconds 30] [--runs 3] [--keep DIR]

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_line.h"
#include "speech/gigaam/gigaam_engine.h"
#include "test_support/gigaam_test_model.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the given order, which becomes the order of the rows: "8,1" gives 8 and then 1. An item
// that isn't a number makes stoi throw.
std::vector<int> split_ints(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  for (std::string item; std::getline(ss, item, ',');) out.push_back(std::stoi(item));
  return out;
}

// Speech-like audio: a few tones with a slow amplitude envelope and a little noise.
std::vector<float> synthetic_audio(double seconds) {
  std::vector<float> audio(static_cast<size_t>(seconds * 16000));
  // A fixed seed gives the same noise on every run, so results can be compared between builds.
  uint32_t state = 7;
  for (size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^24 lie in [0, 1), which becomes noise between -0.01 and 0.01.
    // With tones of 0.2 and 0.1 and an envelope of at most 1, no sample goes beyond 0.31.
    const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 2.0 * t);
    audio[i] = static_cast<float>(
        envelope * (0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1330 * t)) + noise);
  }
  return audio;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "GigaAM engine speed on a generated network of the real size class: load time, real-time factor and the "
      "share of time outside the ONNX session (goal: under 5 %)."};
  std::string threads_arg = "8,1";
  size_t layers = 16, width = 768;
  double seconds = 30.0;
  int runs = 3;
  std::string keep;
  app.add_option("--threads", threads_arg, "Comma-separated ONNX Runtime thread counts")->capture_default_str();
  app.add_option("--layers", layers, "Conformer-sized layers")->capture_default_str();
  app.add_option("--width", width, "Model width")->capture_default_str();
  app.add_option("--seconds", seconds, "Length of the synthetic audio (a chunk holds at most 45 s)")
      ->capture_default_str();
  app.add_option("--runs", runs, "Timed transcriptions per thread count, after one warm-up")->capture_default_str();
  app.add_option("--keep", keep, "Folder that keeps the generated model (reused when present)");
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::warn);

  fs::path dir;
  // Set only when this program made the folder itself, so that the removal at the end never
  // touches a folder given with --keep.
  fs::path scratch;
  if (keep.empty()) {
    // mkdtemp needs the six X's at the end and writes the real name over them, hence a string that
    // can be changed.
    std::string pattern = (fs::temp_directory_path() / "gigaam-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      fmt::print(stderr, "cannot make a temporary folder\n");
      return 1;
    }
    scratch = dir = pattern;
  } else {
    dir = keep;
  }
  const size_t vocabulary = 34;  // the size of the Russian character vocabulary
  // Only the presence of the file is checked. With a kept folder, a new --layers or --width has no
  // effect until the model file is deleted.
  if (!fs::exists(dir / "model.int8.onnx")) {
    fmt::print("generating {} layers of width {} ...\n", layers, width);
    std::vector<std::string> tokens(vocabulary);
    // Fills slots 0 to 32 with letters, starting again at "a" from slot 26, and leaves the last
    // slot for the blank. Repeated letters do no harm, as the text is never looked at.
    for (size_t i = 0; i + 1 < vocabulary; ++i) tokens[i] = std::string(1, static_cast<char>('a' + i % 26));
    tokens.back() = "<blk>";
    const auto start = Clock::now();
    // The graph and the vocabulary file get the same token count, so the two must be changed
    // together.
    if (!test_support::write_gigaam_dir(dir, test_support::conformer_sized_graph(layers, width, vocabulary),
                                        test_support::vocab_text(tokens))) {
      fmt::print(stderr, "cannot write the model into {}\n", dir.string());
      return 1;
    }
    fmt::print("generated {:.0f} MB in {:.1f} s\n", static_cast<double>(fs::file_size(dir / "model.int8.onnx")) / 1e6,
               std::chrono::duration<double>(Clock::now() - start).count());
  }

  const std::vector<float> audio = synthetic_audio(seconds);
  int status = 0;
  fmt::print("{:>7} {:>8} {:>8} {:>10} {:>10} {:>10} {:>9}\n", "threads", "load s", "RTF", "features", "network",
             "decoding", "outside");
  for (int threads : split_ints(threads_arg)) {
    // Loading is timed apart for each thread count, because each one gets an engine of its own.
    const auto load_start = Clock::now();
    auto engine = sonolith::GigaAmEngine::load(dir, sonolith::Quantization::Int8, threads);
    const double load = std::chrono::duration<double>(Clock::now() - load_start).count();
    if (!engine.ok()) {
      fmt::print(stderr, "{}\n", engine.error());
      // Breaking out instead of returning lets the removal of the temporary folder still run.
      status = 1;
      break;
    }
    sonolith::GigaAmStageTimes warm, sum, times;
    // The first transcription carries one-time costs, so its times go into warm and are not used.
    if (auto r = engine.value()->transcribe_timed(audio, warm); !r.ok()) {
      fmt::print(stderr, "{}\n", r.error());
      status = 1;
      break;
    }
    for (int i = 0; i < runs; ++i) {
      if (auto r = engine.value()->transcribe_timed(audio, times); !r.ok()) return 1;
      // Dividing each run before adding gives the mean directly: 90, 96 and 93 ms over three runs
      // add 30, 32 and 31, which makes 93 ms.
      sum.features_seconds += times.features_seconds / runs;
      sum.network_seconds += times.network_seconds / runs;
      sum.decoding_seconds += times.decoding_seconds / runs;
    }
    const double total = sum.features_seconds + sum.network_seconds + sum.decoding_seconds;
    // The total is the sum of the three stages. With 12 ms of features, 3 ms of decoding and 485
    // ms of network, the share outside is 15 / 500, or 3 %.
    const double outside = (sum.features_seconds + sum.decoding_seconds) / total;
    // The real-time factor divides by the length of the audio: 1.5 s of work on 30 s of audio
    // prints 0.050.
    fmt::print("{:>7} {:>8.2f} {:>8.3f} {:>8.1f}ms {:>8.1f}ms {:>8.2f}ms {:>8.2f}%\n", threads, load, total / seconds,
               sum.features_seconds * 1e3, sum.network_seconds * 1e3, sum.decoding_seconds * 1e3, outside * 100.0);
  }
  if (!scratch.empty()) fs::remove_all(scratch);
  return status;
}
