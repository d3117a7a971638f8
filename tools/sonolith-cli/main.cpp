// sonolith-cli: runs the speech library's engines on a WAV file and prints what they hear.
//   sonolith-cli whisper MODEL.bin AUDIO.wav [--language xx] [--translate] [--prompt TEXT] [--threads N]
//   sonolith-cli gigaam MODEL_DIR AUDIO.wav [--precision int8|fp16|int4|fp32] [--threads N]
//   sonolith-cli gpus

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdio>
#include <map>
#include <optional>

#include "base/log_line.h"
#include "speech/gigaam/gigaam_engine.h"
#include "speech/gpu_devices.h"
#include "speech/wav_input.h"
#include "speech/whisper_engine.h"

namespace {

// Reads the audio before loading the model, so a bad WAV file fails without the cost of a load.
// Each step that fails prints its error to stderr and returns 1, which main passes on as the exit
// status.
int run_whisper(const std::string& model_path, const std::string& audio_path, const sonolith::WhisperParams& params) {
  auto samples = sonolith::read_wav_samples(audio_path);
  if (!samples.ok()) {
    fmt::print(stderr, "{}\n", samples.error());
    return 1;
  }
  auto engine = sonolith::WhisperEngine::load(model_path);
  if (!engine.ok()) {
    fmt::print(stderr, "{}\n", engine.error());
    return 1;
  }
  auto result = engine.value().transcribe(samples.value(), params);
  if (!result.ok()) {
    fmt::print(stderr, "{}\n", result.error());
    return 1;
  }
  // Both times are padded to eight characters with two decimals, so 1.5 is printed as "    1.50"
  // and the columns line up. The full text follows the segments on its own line.
  for (const auto& s : *result.value().segments) fmt::print("[{:8.2f} --> {:8.2f}] {}\n", s.start, s.end, s.text);
  fmt::print("{}\n", result.value().text);
  return 0;
}

int run_gigaam(const std::string& model_dir, const std::string& audio_path, sonolith::Quantization precision,
               int threads) {
  // A thread count of zero or less becomes an empty optional, which leaves the number to the
  // runtime. Zero is what main passes when --threads is absent.
  auto engine = sonolith::GigaAmEngine::load(model_dir, precision, threads > 0 ? std::optional(threads) : std::nullopt);
  if (!engine.ok()) {
    fmt::print(stderr, "{}\n", engine.error());
    return 1;
  }
  // The engine opens the WAV file itself, so unlike in run_whisper a bad audio path shows up only
  // after the model has loaded.
  auto result = engine.value()->transcribe_wav_file(audio_path, {});
  if (!result.ok()) {
    fmt::print(stderr, "{}\n", result.error());
    return 1;
  }
  fmt::print("{}\n", result.value().text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the sonolith speech engines on 16 kHz mono 16-bit WAV files."};
  // Exactly one subcommand must be given. The end of main relies on this when it treats whatever
  // is neither gpus nor gigaam as whisper.
  app.require_subcommand(1);

  auto* whisper = app.add_subcommand("whisper", "transcribe with a Whisper model in the ggml format");
  // The options write into these variables during parsing, so they must live until then.
  // `audio_path` and `threads` are bound by both transcribing subcommands, which cannot clash
  // because only one of them runs.
  std::string model_path, audio_path, language, prompt;
  bool translate = false;
  bool verbose = false;
  int threads = 0;
  whisper->add_option("model", model_path, "ggml model file")->required();
  whisper->add_option("audio", audio_path, "WAV file")->required();
  whisper->add_option("--language", language, "language code; detected when absent");
  whisper->add_flag("--translate", translate, "translate into English");
  whisper->add_option("--prompt", prompt, "initial prompt");
  whisper->add_option("--threads", threads, "CPU threads (default up to 4)");
  // Only whisper has this flag, so the other subcommands log at info level.
  whisper->add_flag("--verbose", verbose, "also log the engine's work: windows, decoder calls and tokens, fallbacks");

  auto* gigaam =
      app.add_subcommand("gigaam", "transcribe with a GigaAM model directory (model ONNX file and vocab.txt)");
  std::string model_dir;
  std::string precision = "int8";
  gigaam->add_option("model_dir", model_dir, "folder with model[.PRECISION].onnx and vocab.txt")->required();
  gigaam->add_option("audio", audio_path, "WAV file")->required();
  // The check rejects other names during parsing, and the lookup in `precisions` below depends on
  // it.
  gigaam->add_option("--precision", precision, "model file: model.PRECISION.onnx, else model.onnx")
      ->check(CLI::IsMember({"fp32", "fp16", "int8", "int4"}))
      ->capture_default_str();
  gigaam->add_option("--threads", threads, "ONNX Runtime threads (default: the runtime's choice)");

  app.add_subcommand("gpus", "list the GPUs the Whisper engine sees");

  CLI11_PARSE(app, argc, argv);
  // The library's log lines go to stderr: stdout carries only what the engine heard.
  base::log::log_to_stderr(verbose ? spdlog::level::debug : spdlog::level::info);

  if (app.got_subcommand("gpus")) {
    for (const auto& d : sonolith::list_gpu_devices()) {
      // Shifting by 20 bits divides by 1048576, so 8589934592 bytes are shown as 8192 MB.
      fmt::print("{}: {} ({}, {} MB)\n", d.index, d.name, d.integrated ? "integrated" : "dedicated",
                 d.total_memory >> 20);
    }
    return 0;
  }
  if (app.got_subcommand("gigaam")) {
    // The keys must stay the same as the names --precision accepts: at() throws for a name that is
    // missing here.
    const std::map<std::string, sonolith::Quantization> precisions = {{"fp32", sonolith::Quantization::Fp32},
                                                                      {"fp16", sonolith::Quantization::Fp16},
                                                                      {"int8", sonolith::Quantization::Int8},
                                                                      {"int4", sonolith::Quantization::Int4}};
    return run_gigaam(model_dir, audio_path, precisions.at(precision), threads);
  }
  sonolith::WhisperParams params;
  // An empty string counts as not given, so the parameter keeps its own default, and --language ""
  // acts like leaving the option out. The prompt is treated the same way.
  if (!language.empty()) params.language = language;
  if (!prompt.empty()) params.initial_prompt = prompt;
  params.translate = translate;
  // Passed on unchanged, so 0 reaches the engine when --threads is absent, whereas run_gigaam
  // turns it into an empty optional.
  params.n_threads = threads;
  return run_whisper(model_path, audio_path, params);
}
