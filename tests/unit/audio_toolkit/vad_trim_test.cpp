// The vad-trim tool end to end: 48 kHz speech with 2 s of silence on each side; the streamed file path
// against the recorder's path on the whole file; inputs the tool refuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>

#include "audio_toolkit/frame_resampler.h"
#include "audio_toolkit/silero_vad.h"
#include "audio_toolkit/smoothed_vad.h"
#include "audio_toolkit/speech_trim.h"
#include "audio_toolkit/wav_file.h"
#include "audio_toolkit/wav_reader.h"
#include "unit/audio_toolkit/sound_file_fixture.h"
#include "unit/audio_toolkit/speech_fixture.h"

namespace at = velmar::audio_toolkit;

namespace {

std::unique_ptr<at::SmoothedVad> recorder_vad(const std::filesystem::path& model) {
  auto silero = at::SileroVad::create(model, 0.3f);
  EXPECT_TRUE(silero.ok()) << silero.error();
  if (!silero) return nullptr;
  return std::make_unique<at::SmoothedVad>(std::move(silero).value(), 15, 15, 2);
}

// The recorder's path with the whole input in memory: one push, a flush, every frame through the detector
// (a failing detector keeps the frame).
std::vector<float> trim_in_memory(const at::MonoAudio& audio, at::VoiceActivityDetector& vad) {
  auto resampler = at::FrameResampler::create(audio.sample_rate, 16000, std::chrono::milliseconds(30));
  EXPECT_TRUE(resampler.ok());
  std::vector<float> kept;
  auto handle = [&](std::span<const float> frame) {
    auto decided = vad.push_frame(frame);
    auto keep = decided ? decided.value().samples() : frame;
    kept.insert(kept.end(), keep.begin(), keep.end());
  };
  resampler.value().push(audio.samples, handle);
  resampler.value().flush(handle);
  return kept;
}

// Seconds from the first to the last sample louder than -40 dBFS.
double loud_span_seconds(const velmar::audio_toolkit::MonoAudio& a) {
  size_t first = a.samples.size(), last = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    if (std::fabs(a.samples[i]) > 0.01f) {
      first = std::min(first, i);
      last = i;
    }
  }
  return first < last ? static_cast<double>(last - first) / a.sample_rate : 0.0;
}

}  // namespace

TEST(VadTrimTest, KeepsSpeechAndDropsMostSilence) {
  auto model = velmar::test::vad_model_path();
  if (!model) GTEST_SKIP() << "voice-activity model missing: run scripts/bootstrap";
  velmar::test::ScratchDir dir;
  auto in = dir.path() / "padded.wav";
  if (auto why = velmar::test::make_speech_wav(in, "dictation keeps what you say and drops the pauses", 48000, 2.0)) {
    GTEST_SKIP() << *why;
  }
  auto out = dir.path() / "trimmed.wav";
  ASSERT_TRUE(velmar::test::run_program({VAD_TRIM_PROGRAM, in.string(), out.string(), "--model", model->string()}));

  auto input = velmar::audio_toolkit::read_wav_mono(in);
  auto output = velmar::audio_toolkit::read_wav_mono(out);
  ASSERT_TRUE(input.ok() && output.ok());
  EXPECT_EQ(output.value().sample_rate, 16000u);
  double in_seconds = static_cast<double>(input.value().samples.size()) / 48000;
  double out_seconds = static_cast<double>(output.value().samples.size()) / 16000;
  double speech = loud_span_seconds(input.value());
  ASSERT_GT(speech, 1.0);
  // All the speech is there, with at most the lead-in (0.48 s) and tail (0.45 s) of silence around it;
  // at least 3 of the 4 s of padding are gone.
  EXPECT_GE(loud_span_seconds(output.value()), speech - 0.02);
  EXPECT_LE(out_seconds, speech + 1.0);
  EXPECT_LE(out_seconds, in_seconds - 3.0);
}

TEST(VadTrimTest, StreamedFileGivesTheSameSpeechAsTheWholeFile) {
  auto model = velmar::test::vad_model_path();
  if (!model) GTEST_SKIP() << "voice-activity model missing: run scripts/bootstrap";
  velmar::test::ScratchDir dir;
  auto phrase = dir.path() / "phrase.wav";
  if (auto why = velmar::test::make_speech_wav(phrase, "keep what I say", 44100, 1.0)) GTEST_SKIP() << *why;
  auto spoken = at::read_wav_mono(phrase);
  ASSERT_TRUE(spoken.ok()) << spoken.error();

  // Speech, a pause of 1.5 s, the speech again; stereo with the right channel at half level.
  std::vector<float> mono = spoken.value().samples;
  mono.resize(mono.size() + 44100 * 3 / 2, 0.0f);
  mono.insert(mono.end(), spoken.value().samples.begin(), spoken.value().samples.end());
  std::vector<float> stereo;
  for (float x : mono) stereo.insert(stereo.end(), {x, 0.5f * x});
  auto in = dir.path() / "two-phrases.wav";
  velmar::test::write_sound_file(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo);

  auto whole = at::read_wav_mono(in);
  ASSERT_TRUE(whole.ok()) << whole.error();
  auto reference_vad = recorder_vad(*model);
  ASSERT_TRUE(reference_vad);
  const auto reference = trim_in_memory(whole.value(), *reference_vad);
  // The detector dropped silence and kept speech, so the comparison means something.
  const size_t all = whole.value().samples.size() * 16000 / 44100;
  ASSERT_GT(reference.size(), 16000u);
  ASSERT_LT(reference.size(), all - 16000);

  // Blocks that do not divide the resampler's chunk or the frame, one the size of a device callback, and
  // the tool's own (which reads this file in several blocks).
  for (size_t block : {size_t{997}, size_t{4800}, at::kTrimBlockFrames}) {
    auto reader = at::WavReader::open(in);
    ASSERT_TRUE(reader.ok()) << reader.error();
    auto vad = recorder_vad(*model);
    ASSERT_TRUE(vad);
    std::vector<float> streamed;
    auto counts = at::trim_speech(
        reader.value(), *vad,
        [&](std::span<const float> kept) {
          streamed.insert(streamed.end(), kept.begin(), kept.end());
          return base::ok_status();
        },
        block);
    ASSERT_TRUE(counts.ok()) << counts.error();
    EXPECT_EQ(counts.value().kept_samples, streamed.size());
    ASSERT_EQ(streamed.size(), reference.size()) << "block " << block;
    for (size_t i = 0; i < streamed.size(); ++i)
      ASSERT_EQ(streamed[i], reference[i]) << "block " << block << " at " << i;
  }

  // The tool writes exactly those samples.
  auto out = dir.path() / "trimmed.wav";
  ASSERT_TRUE(velmar::test::run_program({VAD_TRIM_PROGRAM, in.string(), out.string(), "--model", model->string()}));
  auto written = at::read_wav_mono(out);
  ASSERT_TRUE(written.ok()) << written.error();
  ASSERT_EQ(written.value().samples.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    ASSERT_EQ(written.value().samples[i], static_cast<float>(at::to_pcm16(reference[i])) / 32768.0f) << i;
  }
}

TEST(VadTrimTest, SinkFailureStopsTheTrimWithItsError) {
  auto model = velmar::test::vad_model_path();
  if (!model) GTEST_SKIP() << "voice-activity model missing: run scripts/bootstrap";
  velmar::test::ScratchDir dir;
  auto in = dir.path() / "speech.wav";
  if (auto why = velmar::test::make_speech_wav(in, "keep what I say", 16000, 0.5)) GTEST_SKIP() << *why;
  auto reader = at::WavReader::open(in);
  ASSERT_TRUE(reader.ok()) << reader.error();
  auto vad = recorder_vad(*model);
  ASSERT_TRUE(vad);
  int calls = 0;
  auto counts = at::trim_speech(reader.value(), *vad, [&](std::span<const float>) {
    ++calls;
    return base::Status(base::err("disk full"));
  });
  ASSERT_FALSE(counts.ok());
  EXPECT_EQ(counts.error(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST(VadTrimTest, RefusesInputsItCannotProcessAndWritesNothing) {
  auto model = velmar::test::vad_model_path();
  if (!model) GTEST_SKIP() << "voice-activity model missing: run scripts/bootstrap";
  velmar::test::ScratchDir dir;
  struct Case {
    const char* name;
    int format;
    int rate;
  };
  // 16 samples at 1 Hz would be 16 s of audio to resample and score; a FLAC file is no WAV file.
  const Case cases[] = {
      {"one-hertz.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
      {"lossless.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000},
  };
  for (const auto& c : cases) {
    auto in = dir.path() / c.name;
    velmar::test::write_sound_file(in, c.format, c.rate, 1, std::vector<float>(16, 0.5f));
    auto out = dir.path() / "out.wav";
    EXPECT_FALSE(velmar::test::run_program({VAD_TRIM_PROGRAM, in.string(), out.string(), "--model", model->string()}))
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}
