/*
 * Checks how SoundMixer sums sources, ends them and closes. A test adds samples with a volume,
 * pulls output blocks with mix and looks at the returned source: wait tells whether it has ended,
 * cut_off whether it ended early. The tests do the pulling themselves, so the pulled sample counts
 * decide how far a source has got.
 */
#include "audio_toolkit/sound_mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmar::audio_toolkit {
namespace {

using std::chrono::milliseconds;

std::vector<float> pull(SoundMixer& mixer, std::size_t samples) {
  // The odd fill value shows up in the result if mix leaves a sample unwritten, so silence has to
  // be written too.
  std::vector<float> out(samples, 123.0f);
  mixer.mix(out);
  return out;
}

TEST(SoundMixer, OverlappingAndAmplifiedSoundsSaturateInsteadOfWrapping) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::vector<float>, float>> sources;
    std::vector<float> expected;
  };
  // 0.8 + 0.8 = 1.6 becomes 1, and so does 0.7 at volume 2; past a source's end it adds 0.
  const std::vector<Case> cases = {
      {"one sound as recorded", {{{0.25f, -0.5f}, 1.0f}}, {0.25f, -0.5f, 0, 0}},
      {"half volume", {{{0.5f, -0.8f}, 0.5f}}, {0.25f, -0.4f, 0, 0}},
      {"silent at volume 0", {{{0.9f, 0.9f}, 0.0f}}, {0, 0, 0, 0}},
      {"two loud sounds clip at both ends", {{{0.8f, -0.8f, 0.3f}, 1.0f}, {{0.8f, -0.8f}, 1.0f}}, {1, -1, 0.3f, 0}},
      {"volume above 1 clips", {{{0.7f, -0.7f, 0.2f}, 2.0f}}, {1, -1, 0.4f, 0}},
      {"sum that cancels", {{{0.6f}, 1.0f}, {{-0.6f}, 1.0f}}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SoundMixer mixer(1, 48000);
    for (const auto& [samples, volume] : c.sources) ASSERT_TRUE(mixer.add(samples, volume)) << c.what;
    auto out = pull(mixer, c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.what << " at " << i;
  }
}

TEST(SoundMixer, SourceFinishesOnlyOnceItsLastSampleWasMixed) {
  SoundMixer mixer(2, 48000);
  // Six samples on two channels: the first pull of 4 leaves 2, and the second takes those and pads
  // with 2 zeros.
  auto source = mixer.add(std::vector<float>(6, 0.1f), 1.0f).value();
  EXPECT_FALSE(source->wait(milliseconds(0)));
  pull(mixer, 4);
  EXPECT_FALSE(source->wait(milliseconds(0)));
  auto out = pull(mixer, 4);
  EXPECT_TRUE(source->wait(milliseconds(0)));
  EXPECT_FALSE(source->cut_off());
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, 0, 0}));
  // A later sound starts from its own first sample.
  auto later = mixer.add({0.3f, 0.3f}, 1.0f).value();
  EXPECT_EQ(pull(mixer, 2), (std::vector<float>{0.3f, 0.3f}));
  EXPECT_TRUE(later->wait(milliseconds(0)));
}

TEST(SoundMixer, ClosingEndsPlayingSoundsAsCutOffAndRefusesNewOnes) {
  SoundMixer mixer(1, 48000);
  auto source = mixer.add(std::vector<float>(100, 0.1f), 1.0f).value();
  // 90 of the 100 samples are still unplayed when the mixer closes.
  pull(mixer, 10);
  mixer.close();
  EXPECT_TRUE(mixer.closed());
  EXPECT_TRUE(source->wait(milliseconds(0)));
  EXPECT_TRUE(source->cut_off());
  auto refused = mixer.add({0.1f}, 1.0f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "audio feedback output is not available");
  EXPECT_EQ(pull(mixer, 2), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace velmar::audio_toolkit
