// Whisper engine speed: generates base-size and large-v3-turbo-size models with the shared generator
// into a temporary folder and reports, per thread count, load time, encoder time for one 30 s window,
// decoder time per token, peak memory, and the machine's sgemm rate next to the encoder's.
//   whisper-bench [--shared DIR] [--threads 8,1] [--presets base,large-v3-turbo] [--keep DIR]

#include <cblas.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_line.h"
#include "speech/whisper/kernels.h"
#include "speech/whisper/mel.h"
#include "speech/whisper/model.h"
#include "speech/whisper/network.h"

namespace fs = std::filesystem;
using namespace sonolith::whisper;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string item; std::getline(ss, item, ',');) out.push_back(item);
  return out;
}

// GFLOP/s of BLAS's own multi-threaded sgemm for the encoder's largest shape, and of our tiled product
// (the encoder's way of calling it) for the same shape.
struct GemmRates {
  double blas = 0.0, tiled = 0.0;
};

template <class F>
double rate_of(double flops, F&& run) {
  run();
  int reps = 0;
  const auto t = Clock::now();
  while (seconds_since(t) < 1.0 || reps < 3) {
    run();
    ++reps;
  }
  return flops * reps / seconds_since(t) / 1e9;
}

GemmRates gemm_rates(int n_state, int threads) {
  const int m = 1500, n = 4 * n_state, k = n_state;
  std::vector<float> a(static_cast<size_t>(m) * k, 0.01f), c(static_cast<size_t>(m) * n);
  const Weights b(static_cast<size_t>(n) * k, 0.02f);
  const double flops = 2.0 * m * n * k;
  GemmRates r;
  openblas_set_num_threads(threads);
  r.blas = rate_of(flops, [&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
  });
  set_compute_threads(threads);
  r.tiled = rate_of(flops, [&] { linear(a.data(), m, k, b, nullptr, n, c.data()); });
  return r;
}

double encoder_flops(const Hparams& hp) {
  const double T = hp.n_audio_ctx, n = hp.n_audio_state;
  const double conv = 2.0 * 2 * T * n * 3 * hp.n_mels + 2.0 * T * n * 3 * n;
  const double layer = 2.0 * T * n * n * 4 + 2.0 * T * n * 4 * n * 2 + 2.0 * 2 * T * T * n;
  return conv + layer * hp.n_audio_layer + 2.0 * T * n * n * 2 * hp.n_text_layer;  // + cross K/V
}

// Runs one configuration in this (child) process and prints one line.
void run_one(const fs::path& model_path, int threads) {
  set_compute_threads(threads);
  auto t = Clock::now();
  auto model = load_model(model_path);
  const double load_s = seconds_since(t);
  if (!model.ok()) {
    fmt::print("  load failed: {}\n", model.error());
    return;
  }
  const auto& hp = model.value()->hp;
  std::vector<float> audio(16000 * 30);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  CpuNetwork net(model.value(), 6, true);
  t = Clock::now();
  net.set_mel(log_mel_spectrogram(audio, model.value()->filters));
  const double mel_s = seconds_since(t);
  net.encode(0);  // warm-up
  t = Clock::now();
  net.encode(0);
  const double enc_s = seconds_since(t);

  std::vector<float> logits;
  std::vector<DecodeEntry> prompt = {
      {50258, 0, 0, false}, {50259, 1, 0, false}, {50359, 2, 0, false}, {50364, 3, 0, true}};
  net.decode(prompt, logits);
  for (int s = 1; s < 3; ++s) net.copy_slot(0, s, 4);
  const int steps = 24;
  t = Clock::now();
  for (int i = 0; i < steps; ++i) {
    const DecodeEntry e{1000 + i, 4 + i, 0, true};
    net.decode({&e, 1}, logits);
  }
  const double tok1_ms = seconds_since(t) * 1000.0 / steps;
  t = Clock::now();
  for (int i = 0; i < steps; ++i) {
    std::vector<DecodeEntry> beams;
    for (int s = 0; s < 3; ++s) beams.push_back({1000 + i + s, 4 + i, s, true});
    net.decode(beams, logits);
  }
  const double tok3_ms = seconds_since(t) * 1000.0 / steps;
  const GemmRates rates = gemm_rates(hp.n_audio_state, threads);
  const double enc_rate = encoder_flops(hp) / enc_s / 1e9;

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  fmt::print(
      "  threads {:2}: load {:6.2f} s | mel {:5.3f} s | encoder {:7.3f} s ({:6.1f} GFLOP/s = {:3.0f}% of sgemm "
      "{:6.1f} GFLOP/s, tiled {:6.1f}) | decoder {:6.2f} ms/token, {:6.2f} ms/step of 3 beams | peak {:6.0f} MB\n",
      threads, load_s, mel_s, enc_s, enc_rate, 100.0 * enc_rate / rates.blas, rates.blas, rates.tiled, tok1_ms, tok3_ms,
      static_cast<double>(ru.ru_maxrss) / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Whisper engine speed on generated base-size and large-v3-turbo-size models: load time, encoder "
      "time, decoder time per token, peak memory"};
  fs::path shared = VELMAR_SHARED_DIR;
  std::string threads_arg = "8,1", presets_arg = "base,large-v3-turbo";
  fs::path keep;
  app.add_option("--shared", shared, "Shared folder holding tools/make-whisper-ggml.py")->capture_default_str();
  app.add_option("--threads", threads_arg, "Comma-separated thread counts to run")->capture_default_str();
  app.add_option("--presets", presets_arg, "Comma-separated model sizes to generate")->capture_default_str();
  app.add_option("--keep", keep, "Folder that keeps the generated models (reused when present)");
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::warn);
  const fs::path generator = shared / "tools" / "make-whisper-ggml.py";
  if (!fs::exists(generator)) {
    fmt::print(stderr, "model generator not found: {}\n", generator.string());
    return 1;
  }
  const fs::path dir = keep.empty() ? fs::temp_directory_path() / fmt::format("whisper-bench-{}", ::getpid()) : keep;
  fs::create_directories(dir);

  for (const auto& preset : split(presets_arg)) {
    const fs::path model = dir / (preset + "-f16.bin");
    if (!fs::exists(model)) {
      const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' --preset {} --ftype 1 > /dev/null",
                                          generator.string(), model.string(), preset);
      if (std::system(cmd.c_str()) != 0) {
        fmt::print(stderr, "generating {} failed\n", preset);
        return 1;
      }
    }
    fmt::print("{} (f16, {:.0f} MB file)\n", preset, static_cast<double>(fs::file_size(model)) / 1e6);
    for (const auto& th : split(threads_arg)) {
      // Each configuration in its own process so that peak memory is its own.
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        run_one(model, std::stoi(th));
        std::_Exit(0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
