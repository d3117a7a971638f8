// vad-trim IN.wav OUT.wav: the recording path on a file. Any-rate WAV -> 16 kHz frames of 30 ms ->
// smoothed Silero detector -> the kept frames as a 16 kHz mono 16-bit WAV.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "audio_toolkit/frame_resampler.h"
#include "audio_toolkit/silero_vad.h"
#include "audio_toolkit/smoothed_vad.h"
#include "audio_toolkit/wav_file.h"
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

  auto audio = at::read_wav_mono(in_path);
  if (!audio) return fail(audio.error());
  auto resampler =
      at::FrameResampler::create(audio.value().sample_rate, at::kRecordingSampleRate, std::chrono::milliseconds(30));
  if (!resampler) return fail(resampler.error());
  auto silero = at::SileroVad::create(model, threshold);
  if (!silero) return fail(silero.error());
  at::SmoothedVad vad(std::move(silero).value(), 15, 15, 2);

  std::vector<float> kept;
  size_t frames = 0;
  auto handle = [&](std::span<const float> frame) {
    ++frames;
    auto decided = vad.push_frame(frame);
    // As in the recorder: a failing detector lets the frame through rather than losing it.
    auto keep = decided ? decided.value().samples() : frame;
    kept.insert(kept.end(), keep.begin(), keep.end());
  };
  const auto& samples = audio.value().samples;
  constexpr size_t kBlock = 4800;  // the size of a typical device callback block
  for (size_t at = 0; at < samples.size(); at += kBlock) {
    resampler.value().push(std::span<const float>(samples).subspan(at, std::min(kBlock, samples.size() - at)), handle);
  }
  resampler.value().flush(handle);

  auto written = at::write_wav_file(out_path, kept);
  if (!written) return fail(written.error());
  std::printf("kept %.2f s of %.2f s (%zu frames)\n", static_cast<double>(kept.size()) / at::kRecordingSampleRate,
              static_cast<double>(frames) * 0.03, frames);
  return 0;
}
