// vad-trim IN.wav OUT.wav: the recording path on a file. Any-rate WAV -> 16 kHz frames of 30 ms ->
// smoothed Silero detector -> the kept frames as a 16 kHz mono 16-bit WAV. The file is streamed, so an
// hour of input needs no more memory than a minute.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

#include "audio_toolkit/silero_vad.h"
#include "audio_toolkit/smoothed_vad.h"
#include "audio_toolkit/speech_trim.h"
#include "audio_toolkit/wav_file.h"
#include "audio_toolkit/wav_reader.h"
#include "base/log_line.h"

namespace at = velmar::audio_toolkit;

namespace {

std::filesystem::path default_model() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path() / "resources" / "models" / "silero_vad_v4.onnx";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "vad-trim: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Keeps the speech of a WAV file as the recorder would: 16 kHz mono 16-bit output"};
  std::filesystem::path in_path, out_path, model = default_model();
  float threshold = 0.3f;
  app.add_option("IN", in_path, "input WAV file (any rate, any channels)")->required();
  app.add_option("OUT", out_path, "output WAV file")->required();
  app.add_option("--model", model, "Silero voice-activity model (v4 ONNX)");
  app.add_option("--threshold", threshold, "speech probability threshold")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::info);

  auto in = at::WavReader::open(in_path);
  if (!in) return fail(in.error());
  auto silero = at::SileroVad::create(model, threshold);
  if (!silero) return fail(silero.error());
  at::SmoothedVad vad(std::move(silero).value(), 15, 15, 2);
  auto out = at::WavWriter::create(out_path);
  if (!out) return fail(out.error());

  auto counts = at::trim_speech(in.value(), vad, [&](std::span<const float> kept) { return out.value().append(kept); });
  if (!counts) return fail(counts.error());
  if (auto written = out.value().commit(); !written) return fail(written.error());
  std::printf("kept %.2f s of %.2f s (%llu frames)\n",
              static_cast<double>(counts.value().kept_samples) / at::kRecordingSampleRate,
              static_cast<double>(counts.value().frames) * 0.03,
              static_cast<unsigned long long>(counts.value().frames));
  return 0;
}
