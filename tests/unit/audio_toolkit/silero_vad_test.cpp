/*
 * Checks the voice-activity model and the detector built on it, first for the errors of creation
 * and then against a real model file. The model gives a score for each 480-sample frame, and the
 * detector turns such a score into speech or noise. The speech test feeds the same frames in the
 * same order to a separate model and to the fixture's detector, so that decisions can be compared
 * with scores. Tests that need the model file or generated speech are skipped when these cannot be
 * had.
 */
#include "audio_toolkit/silero_vad.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio_toolkit/wav_reader.h"
#include "unit/audio_toolkit/speech_fixture.h"

using velmar::audio_toolkit::SileroVad;
using velmar::audio_toolkit::VadModel;

TEST(SileroVadTest, UnsupportedRateFailsBeforeTheFileIsRead) {
  // The path does not exist, so getting the rate error shows that the rate is checked before the
  // file is opened.
  for (uint32_t rate : {44100u, 0u, 48000u}) {
    auto m = VadModel::create("/nonexistent/model.onnx", rate);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "Unsupported sample rate, use 8000 or 16000!");
  }
}

TEST(SileroVadTest, MissingModelFileIsReported) {
  auto vad = SileroVad::create("/nonexistent/model.onnx", 0.3f);
  ASSERT_FALSE(vad.ok());
  EXPECT_TRUE(vad.error().starts_with("Failed to create VAD: ")) << vad.error();
  // Something must follow the prefix, so the underlying cause is not lost.
  EXPECT_GT(vad.error().size(), std::string("Failed to create VAD: ").size());
}

class SileroModelTest : public testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the tests may use vad_
  // without checking it for null.
  void SetUp() override {
    auto path = velmar::test::vad_model_path();
    if (!path) GTEST_SKIP() << "voice-activity model missing: run scripts/bootstrap";
    auto vad = SileroVad::create(*path, 0.3f);
    ASSERT_TRUE(vad.ok()) << vad.error();
    vad_ = std::move(vad).value();
  }
  std::unique_ptr<SileroVad> vad_;
};

TEST_F(SileroModelTest, FrameLengthMustBe480) {
  for (size_t n : {479u, 481u, 0u, 512u}) {
    std::vector<float> frame(n, 0.0f);
    // Both entry points must refuse a wrong length with the same text, the empty frame included.
    auto voiced = vad_->is_voice(frame);
    ASSERT_FALSE(voiced.ok());
    EXPECT_EQ(voiced.error(), "expected 480 samples, got " + std::to_string(n));
    auto pushed = vad_->push_frame(frame);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), voiced.error());
  }
}

TEST_F(SileroModelTest, SpeechScoresHighAndPaddingLow) {
  velmar::test::ScratchDir dir;
  auto wav = dir.path() / "speech.wav";
  if (auto why = velmar::test::make_speech_wav(wav, "the quick brown fox jumps over the lazy dog", 16000, 1.0)) {
    GTEST_SKIP() << *why;
  }
  auto audio = velmar::audio_toolkit::read_wav_mono(wav);
  ASSERT_TRUE(audio.ok()) << audio.error();
  ASSERT_EQ(audio.value().sample_rate, 16000u);
  const auto& s = audio.value().samples;

  auto model = VadModel::create(*velmar::test::vad_model_path(), 16000);
  ASSERT_TRUE(model.ok()) << model.error();
  // Whole frames only: 16000 / 480 gives 33.
  const size_t pad_frames = 16000 / 480;  // one second of silence on each side
  const size_t frames = s.size() / 480;
  float padding_max = 0.0f, speech_max = 0.0f;
  size_t voiced = 0;
  std::vector<bool> decisions;
  for (size_t i = 0; i < frames; ++i) {
    std::span<const float> f(s.data() + i * 480, 480);
    auto p = model.value().compute(f);
    ASSERT_TRUE(p.ok()) << p.error();
    // With 33 padding frames this picks frames 0 to 29 and the last 30, leaving three at each edge
    // of the speech out of the silence check.
    bool in_padding = i + 3 < pad_frames || i >= frames - pad_frames + 3;  // a few frames of margin
    if (in_padding) padding_max = std::max(padding_max, p.value());
    if (!in_padding) speech_max = std::max(speech_max, p.value());
    if (!in_padding && p.value() > 0.3f) ++voiced;
    auto decided = vad_->push_frame(f);
    ASSERT_TRUE(decided.ok()) << decided.error();
    decisions.push_back(decided.value().is_speech());
    if (decided.value().is_speech()) {
      // Equal addresses show that the returned speech is a view of the caller's frame and not a
      // copy, so the frame must outlive the result.
      EXPECT_EQ(decided.value().samples().data(), f.data());
    }
  }
  EXPECT_LT(padding_max, 0.1f);
  EXPECT_GT(speech_max, 0.9f);
  // More than half of the frames between the paddings must pass the threshold; pauses between
  // words may stay below it.
  EXPECT_GT(voiced, (frames - 2 * pad_frames) / 2);
  // The detector decides as its model scores: no speech in the padding.
  for (size_t i = 0; i + 3 < pad_frames; ++i) EXPECT_FALSE(decisions[i]) << i;
}
