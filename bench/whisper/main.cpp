// Whisper engine speed: generates base-size and large-v3-turbo-size models with the shared generator
// (f16, and quantized copies of it) into a folder and runs, per element type and thread count, the
// usual Whisper benchmark job: load, then passes of one 30 s encode and 256 single-token decodes from
// position 0, the last one timed after two warm-up passes (as comparable benchmarks do). It
// prints load time, encoder time, decoder time per token and peak memory, and the decoder's memory
// floor on this machine: the bytes a token reads (weights, cross-attention and self-attention keys and
// values) over the read bandwidth the same number of threads reaches streaming the model's bytes.
//   whisper-bench [--shared DIR] [--threads 2,8] [--presets base,large-v3-turbo] [--types f16,q8_0,q5_0]
//                 [--keep DIR] [--repeat N] [--warmup N] [--transcribe [--wav FILE]]
// With --transcribe it also runs a whole transcription of a recording per file, as an application
// does, and prints its peak memory beside the file's size.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_line.h"
#include "quantize_file.h"
#include "speech/whisper/quant.h"
#include "speech/whisper/kernels.h"
#include "speech/whisper/mel.h"
#include "speech/whisper/model.h"
#include "speech/whisper/network.h"
#include "speech/whisper_engine.h"
#include "speech/wav_input.h"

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

struct Figures {
  double load_s = 0, enc_s = 0, tok_ms = 0, peak_mb = 0, token_mb = 0, read_gbs = 0, transcribe_s = 0;
};

double peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

size_t matrix_bytes(const Matrix& m) { return m.row_bytes() * static_cast<size_t>(m.rows); }

// Bytes one single-token decode reads at position `pos`: every decoder matrix, the output projection,
// and the halves of the cross-attention and self-attention keys and values.
double token_bytes(const Model& m, int pos) {
  double total = static_cast<double>(matrix_bytes(m.token_embedding));
  for (const auto& l : m.dec) {
    for (const Matrix* w :
         {&l.attn.q_w, &l.attn.k_w, &l.attn.v_w, &l.attn.o_w, &l.cross.q_w, &l.cross.o_w, &l.mlp.w0, &l.mlp.w2}) {
      total += static_cast<double>(matrix_bytes(*w));
    }
  }
  const double kv_per_position = 2.0 * 2.0 * m.hp.n_text_state * m.hp.n_text_layer;
  return total + kv_per_position * (m.hp.n_audio_ctx + pos + 1);
}

// The best of a few passes reading the model's bytes (larger than any cache) on `threads` threads.
double read_bandwidth_gbs(const ModelBytes& bytes, int threads) {
  ThreadPool pool(threads);
  const auto* words = reinterpret_cast<const uint64_t*>(bytes.data());
  const int64_t n = static_cast<int64_t>(bytes.size() / sizeof(uint64_t));
  double best = 0.0;
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<uint64_t> sums(64);
    const auto t = Clock::now();
    pool.parallel_for(64, 2, [&](int64_t p0, int64_t p1) {
      for (int64_t p = p0; p < p1; ++p) {
        uint64_t a = 0, b = 0, c = 0, d = 0;
        const int64_t end = n * (p + 1) / 64;
        for (int64_t i = n * p / 64; i + 4 <= end; i += 4) {
          a += words[i];
          b += words[i + 1];
          c += words[i + 2];
          d += words[i + 3];
        }
        sums[static_cast<size_t>(p)] = a + b + c + d;
      }
    });
    best = std::max(best, static_cast<double>(n * sizeof(uint64_t)) / seconds_since(t) / 1e9);
    volatile uint64_t kept = 0;  // the sums are used, so the reads are done
    for (const uint64_t v : sums) kept = kept + v;
  }
  return best;
}

// Runs the job once in this (child) process.
Figures run_job(const fs::path& model_path, int threads, int tokens, int warmup) {
  Figures f;
  use_single_threaded_blas();  // as the engine does before loading
  auto t = Clock::now();
  auto model = [&] {
    ThreadPool loader(threads);  // as the engine loads: on threads that end with the loading
    return load_model(model_path, loader);
  }();
  f.load_s = seconds_since(t);
  if (!model.ok()) {
    fmt::print("  load failed: {}\n", model.error());
    std::_Exit(1);
  }
  std::vector<float> audio(16000 * 30);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  CpuNetwork net(model.value(), 1, true);
  net.set_threads(threads);
  net.set_mel(log_mel_spectrogram(audio, model.value()->filters));
  std::vector<float> logits;
  // Warm-up passes first, as comparable benchmarks time warm runs: the first pass also pays for the
  // pages, buffers and caches that every later window finds ready.
  for (int pass = 0; pass <= warmup; ++pass) {
    t = Clock::now();
    net.encode(0, {});
    f.enc_s = seconds_since(t);
    t = Clock::now();
    for (int i = 0; i < tokens; ++i) {
      const DecodeEntry e{50258 + (i % 8), i, 0, true};
      net.decode({&e, 1}, logits);
    }
    f.tok_ms = seconds_since(t) * 1000.0 / tokens;
  }
  f.token_mb = token_bytes(*model.value(), tokens / 2) / 1e6;
  f.read_gbs = read_bandwidth_gbs(*model.value()->bytes, threads);
  f.peak_mb = peak_mib();
  return f;
}

// A whole transcription of a recording as an application runs it (the engine's own loading, default
// threads and accelerator choice, beam search): its time and peak memory.
Figures run_transcription(const fs::path& model_path, const fs::path& wav) {
  Figures f;
  auto samples = sonolith::read_wav_samples(wav);
  auto engine = sonolith::WhisperEngine::load(model_path);
  if (!samples.ok() || !engine.ok()) {
    fmt::print("  transcription failed: {}\n", samples.ok() ? engine.error() : samples.error());
    std::_Exit(1);
  }
  sonolith::WhisperParams params;
  params.language = "en";
  const auto t = Clock::now();
  if (auto r = engine.value().transcribe(samples.value(), params); !r.ok()) {
    fmt::print("  transcription failed: {}\n", r.error());
    std::_Exit(1);
  }
  f.transcribe_s = seconds_since(t);
  f.peak_mb = peak_mib();
  return f;
}

// Each run in its own process, so that peak memory and the page cache state are its own; the figures
// come back through a pipe.
template <class Job>
Figures run_in_child(Job job) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    const Figures f = job();
    (void)!::write(fds[1], &f, sizeof f);
    std::_Exit(0);
  }
  ::close(fds[1]);
  Figures f;
  const bool got = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got ? f : Figures{};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Whisper engine speed on generated base-size and large-v3-turbo-size models: load, one 30 s encode, "
      "256 single-token decodes, timed after warm-up passes; load time, encoder time, decoder time per token, "
      "peak memory"};
  fs::path shared = VELMAR_SHARED_DIR;
  std::string threads_arg = "2,8", presets_arg = "base,large-v3-turbo", types_arg = "f16,q8_0,q5_0";
  fs::path keep;
  int repeat = 3, tokens = 256, warmup = 2;
  bool transcribe = false;
  app.add_option("--shared", shared, "Shared folder holding tools/make-whisper-ggml.py")->capture_default_str();
  app.add_option("--threads", threads_arg, "Comma-separated thread counts to run")->capture_default_str();
  app.add_option("--presets", presets_arg, "Comma-separated model sizes to generate")->capture_default_str();
  app.add_option("--types", types_arg, "Comma-separated element types (f32, f16, q8_0, q5_0, q5_1, q4_0, q4_1)")
      ->capture_default_str();
  app.add_option("--keep", keep, "Folder that keeps the generated models (reused when present)");
  app.add_option("--repeat", repeat, "Runs per configuration; the median is printed")->capture_default_str();
  app.add_option("--tokens", tokens, "Single-token decodes per run")->capture_default_str();
  app.add_option("--warmup", warmup, "Untimed passes (encode and decodes) before the timed one")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--transcribe", transcribe,
               "Also transcribe a recording with each file as an application does and print its peak memory");
  fs::path wav;
  app.add_option("--wav", wav, "Recording for --transcribe (default: the shared speech file)");
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::warn);
  if (wav.empty()) wav = shared / "testdata" / "whisper" / "speech-16k.wav";
  const fs::path generator = shared / "tools" / "make-whisper-ggml.py";
  if (!fs::exists(generator)) {
    fmt::print(stderr, "model generator not found: {}\n", generator.string());
    return 1;
  }
  const fs::path dir = keep.empty() ? fs::temp_directory_path() / fmt::format("whisper-bench-{}", ::getpid()) : keep;
  fs::create_directories(dir);

  for (const auto& preset : split(presets_arg)) {
    for (const auto& type_name : split(types_arg)) {
      const bool plain = type_name == "f32" || type_name == "f16";
      const fs::path source = dir / (preset + (type_name == "f32" ? "-f32.bin" : "-f16.bin"));
      if (!fs::exists(source)) {
        const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' --preset {} --ftype {} > /dev/null",
                                            generator.string(), source.string(), preset, type_name == "f32" ? 0 : 1);
        if (std::system(cmd.c_str()) != 0) {
          fmt::print(stderr, "generating {} failed\n", preset);
          return 1;
        }
      }
      fs::path model = source;
      if (!plain) {
        std::optional<GgmlType> type;
        for (int id = 0; id < 16 && !type; ++id) {
          const auto t = ggml_type_from_int(id);
          if (t && type_name == ggml_type_name(*t)) type = t;
        }
        if (!type) {
          fmt::print(stderr, "unknown type {}\n", type_name);
          return 1;
        }
        model = dir / (preset + "-" + type_name + ".bin");
        if (!fs::exists(model)) {
          if (const auto err = quantize_model_file(source, model, *type); !err.empty()) {
            fmt::print(stderr, "quantizing {} failed: {}\n", model.string(), err);
            return 1;
          }
        }
      }
      fmt::print("{} {} ({:.0f} MB file)\n", preset, type_name, static_cast<double>(fs::file_size(model)) / 1e6);
      for (const auto& th : split(threads_arg)) {
        std::vector<double> load, enc, tok, peak, read;
        double token_mb = 0.0;
        for (int r = 0; r < repeat; ++r) {
          const Figures f = run_in_child([&] { return run_job(model, std::stoi(th), tokens, warmup); });
          load.push_back(f.load_s);
          enc.push_back(f.enc_s);
          tok.push_back(f.tok_ms);
          peak.push_back(f.peak_mb);
          read.push_back(f.read_gbs);
          token_mb = f.token_mb;
        }
        const double gbs = median(read);
        fmt::print(
            "  threads {:2}: decoder {:6.2f} ms/token | encoder {:7.3f} s | load {:6.2f} s | peak {:6.0f} MB "
            "(median of {}, warm-up passes {})\n"
            "              memory floor {:6.2f} ms/token ({:.0f} MB per token read at {:.1f} GB/s)\n",
            th, median(tok), median(enc), median(load), median(peak), repeat, warmup, gbs > 0 ? token_mb / gbs : 0.0,
            token_mb, gbs);
        std::fflush(stdout);
      }
      if (transcribe) {
        const Figures f = run_in_child([&] { return run_transcription(model, wav); });
        const double file_mib = static_cast<double>(fs::file_size(model)) / (1 << 20);
        fmt::print("  transcription of {}: {:.1f} s, peak {:.0f} MiB = the file's {:.0f} MiB + {:.0f} MiB\n",
                   wav.filename().string(), f.transcribe_s, f.peak_mb, file_mib, f.peak_mb - file_mib);
        std::fflush(stdout);
      }
    }
  }
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
