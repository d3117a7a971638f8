// The vad-trim tool end to end: 48 kHz speech with 2 s of silence on each side; inputs the tool refuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "audio_toolkit/wav_reader.h"
#include "unit/audio_toolkit/sound_file_fixture.h"
#include "unit/audio_toolkit/speech_fixture.h"

namespace at = velmar::audio_toolkit;

namespace {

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
