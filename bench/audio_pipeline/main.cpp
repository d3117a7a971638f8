// Times the recording signal path on one minute of 48 kHz speech, one thread: resampling to 16 kHz
// frames, level meter, smoothed Silero detection, per 30 ms frame and as a real-time factor.
// Without --input the speech is made with espeak-ng and sox.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_toolkit/audio_visualiser.h"
#include "audio_toolkit/frame_resampler.h"
#include "audio_toolkit/silero_vad.h"
#include "audio_toolkit/smoothed_vad.h"
#include "audio_toolkit/wav_reader.h"
#include "base/log_line.h"
#include "unit/audio_toolkit/speech_fixture.h"

namespace at = velmar::audio_toolkit;
using Clock = std::chrono::steady_clock;

namespace {

// A minute at this rate is 2,880,000 samples, exactly 6000 blocks of kBlock, so the loops that
// step by kBlock need no case for a short last block. Changing either constant must keep that
// division exact.
constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = 480;  // 10 ms device blocks
constexpr size_t kLevelWindow = 2048;
const char* const kText =
    "Dictation turns what you say into text. The recorder keeps the speech and drops the pauses. "
    "Every frame is thirty milliseconds long, and the detector decides for each one.";

std::filesystem::path default_model() {
  // When the link can't be read, read_symlink returns an empty path instead of throwing, and the
  // result is then the relative path resources/models/silero_vad_v4.onnx, looked up from the
  // working directory.
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "resources/models/silero_vad_v4.onnx";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the audio signal path on one minute of 48 kHz speech"};
  std::filesystem::path input, model = default_model();
  app.add_option("--input", input, "speech WAV at 48 kHz (repeated to one minute)");
  app.add_option("--model", model, "Silero voice-activity model");
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::info);

  velmar::test::ScratchDir scratch;
  if (input.empty()) {
    input = scratch.path() / "speech48k.wav";
    // The returned optional holds the reason for a failure, so a value here means that no speech
    // was made.
    if (auto why = velmar::test::make_speech_wav(input, kText, kRate, 0.35)) {
      std::fprintf(stderr, "audio_pipeline: %s (give --input)\n", why->c_str());
      return 1;
    }
  }
  auto audio = at::read_wav_mono(input);
  // An empty file has to be refused here as well as a wrong rate: with no samples to append, the
  // loop that fills the minute would never end.
  if (!audio || audio.value().sample_rate != kRate || audio.value().samples.empty()) {
    std::fprintf(stderr, "audio_pipeline: need a 48 kHz WAV: %s\n", audio ? "other rate" : audio.error().c_str());
    return 1;
  }
  std::vector<float> minute;
  minute.reserve(60 * kRate);
  // Repeats the clip and cuts the last copy to fit. A 25 s clip has 1,200,000 samples, so two
  // whole copies go in and the third is cut to 480,000, which gives exactly 2,880,000.
  while (minute.size() < 60 * kRate) {
    const auto& s = audio.value().samples;
    minute.insert(minute.end(), s.begin(),
                  s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), 60 * kRate - minute.size())));
  }

  // Builds a new detector on each call, so the run of the whole path doesn't start with what the
  // detection stage left behind. A null result means the reason has already been printed.
  auto make_vad = [&]() -> std::unique_ptr<at::SmoothedVad> {
    auto silero = at::SileroVad::create(model, 0.3f);
    if (!silero) {
      std::fprintf(stderr, "audio_pipeline: %s\n", silero.error().c_str());
      return nullptr;
    }
    return std::make_unique<at::SmoothedVad>(std::move(silero).value(), 15, 15, 2);
  };

  // Each stage alone.
  at::AudioVisualiser meter(kRate, kLevelWindow, 16, 400.0f, 4000.0f);
  auto t0 = Clock::now();
  size_t level_results = 0;
  // The meter takes the 48 kHz blocks directly, before any resampling. Only the feeds that report
  // a result are counted.
  for (size_t i = 0; i < minute.size(); i += kBlock) level_results += meter.feed({minute.data() + i, kBlock}) ? 1 : 0;
  auto levels_time = Clock::now() - t0;

  auto resampler = at::FrameResampler::create(kRate, 16000, std::chrono::milliseconds(30)).value();
  std::vector<float> frames;
  // Copies the frames end to end, so that frame f starts at sample f * 480 when detection is timed
  // by itself.
  auto keep = [&](std::span<const float> f) { frames.insert(frames.end(), f.begin(), f.end()); };
  t0 = Clock::now();
  for (size_t i = 0; i < minute.size(); i += kBlock) resampler.push({minute.data() + i, kBlock}, keep);
  // The flush hands on what is still buffered after the last block, and it belongs to the measured
  // time.
  resampler.flush(keep);
  auto resample_time = Clock::now() - t0;
  // This 480 is 30 ms at 16 kHz. It equals kBlock only by number, since kBlock is 10 ms at 48 kHz.
  // A minute comes to about 2000 frames, and the division drops an incomplete one.
  const size_t frame_count = frames.size() / 480;

  auto vad = make_vad();
  if (!vad) return 1;
  size_t kept = 0;
  t0 = Clock::now();
  for (size_t f = 0; f < frame_count; ++f) {
    auto r = vad->push_frame({frames.data() + f * 480, 480});
    if (r) kept += r.value().samples().size();
  }
  auto detect_time = Clock::now() - t0;

  // The whole path as the recorder's worker runs it.
  at::AudioVisualiser meter2(kRate, kLevelWindow, 16, 400.0f, 4000.0f);
  auto resampler2 = at::FrameResampler::create(kRate, 16000, std::chrono::milliseconds(30)).value();
  auto vad2 = make_vad();
  std::vector<float> recording;
  recording.reserve(60 * 16000);
  // When detection fails, the frame itself is recorded, so an error costs no speech. Otherwise
  // only what the detector hands back is appended, which can be nothing.
  auto handle = [&](std::span<const float> f) {
    auto r = vad2->push_frame(f);
    auto s = r ? r.value().samples() : f;
    recording.insert(recording.end(), s.begin(), s.end());
  };
  t0 = Clock::now();
  // push calls handle from inside this loop, so metering, resampling, detection and the copy into
  // the recording all add up on one thread.
  for (size_t i = 0; i < minute.size(); i += kBlock) {
    std::span<const float> block(minute.data() + i, kBlock);
    meter2.feed(block);
    resampler2.push(block, handle);
  }
  resampler2.flush(handle);
  auto whole_time = Clock::now() - t0;

  const double n = static_cast<double>(frame_count);
  std::printf("one minute of 48 kHz speech: %zu frames of 30 ms, %zu level results, %.1f s kept by the detector\n",
              frame_count, level_results, static_cast<double>(kept) / 16000);
  std::printf("resampling   %8.4f ms per frame\n", ms(resample_time) / n);
  std::printf("levels       %8.4f ms per frame\n", ms(levels_time) / n);
  std::printf("detection    %8.4f ms per frame\n", ms(detect_time) / n);
  // A whole path of 600 ms would print a real-time factor of 0.0100, which is 100x faster than
  // real time, and 0.3 ms per frame at 2000 frames.
  std::printf("whole path   %8.4f ms per frame, real-time factor %.4f (%.0fx faster than real time)\n",
              ms(whole_time) / n, ms(whole_time) / 60000.0, 60000.0 / ms(whole_time));
  return 0;
}
