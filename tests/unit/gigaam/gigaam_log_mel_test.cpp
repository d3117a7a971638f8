// GigaAM log-mel features against a numpy reference and the frame arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/gigaam/log_mel.h"

namespace {

using sonolith::compute_log_mel;
using sonolith::MelConfig;

// The signal of fixtures/make_gigaam_log_mel_reference.py: two sines and a little generated noise.
std::vector<float> reference_signal() {
  std::vector<float> x(800);
  uint32_t state = 1;
  for (size_t n = 0; n < x.size(); ++n) {
    // The generator relies on uint32_t wrapping modulo 2^32. The reference file was computed from
    // the same sequence, so a change to the seed, the constants or the order of steps makes it
    // useless.
    state = state * 1664525u + 1013904223u;
    // The shift leaves 24 bits, and dividing by 2^24 gives [0, 1). That is stretched to [-1, 1)
    // and scaled to at most 0.05 either way.
    const double noise = (static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0) * 0.05;
    const double t = static_cast<double>(n) / 16000.0;
    x[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 2500 * t) + noise);
  }
  return x;
}

TEST(GigaAmLogMel, MatchesTheNumpyReference) {
  std::ifstream in(VELMAR_SOURCE_DIR "/tests/unit/gigaam/fixtures/gigaam_log_mel_reference.txt");
  ASSERT_TRUE(in) << "fixture missing";
  size_t rows = 0, cols = 0;
  in >> rows >> cols;
  const auto mel = compute_log_mel(reference_signal(), MelConfig::gigaam());
  // Both sizes are asserted first, because the loops index the result with the counts from the
  // file.
  ASSERT_EQ(mel.rows, rows);
  ASSERT_EQ(mel.cols, cols);
  for (size_t t = 0; t < rows; ++t) {
    for (size_t m = 0; m < cols; ++m) {
      double expected = 0;
      in >> expected;
      // The values are natural logarithms, so 2e-4 allows a difference of about 0.02 % in power.
      EXPECT_NEAR(mel.at(t, m), expected, 2e-4) << "frame " << t << " band " << m;
    }
  }
}

TEST(GigaAmLogMel, FrameCountsUseWholeFramesOnly) {
  // Below 320 samples there is no frame; from there on the count is (samples - 320) / 160 + 1,
  // rounded down. For 16159 that is 15839 / 160 = 98, plus 1 = 99, the same as for 16000.
  const struct {
    size_t samples, frames;
  } cases[] = {{0, 0}, {319, 0}, {320, 1}, {479, 1}, {480, 2}, {16000, 99}, {16159, 99}, {720000, 4499}};
  for (const auto& c : cases) {
    const auto mel = compute_log_mel(std::vector<float>(c.samples, 0.01f), MelConfig::gigaam());
    EXPECT_EQ(mel.rows, c.frames) << c.samples << " samples";
    EXPECT_EQ(mel.cols, 64u);
    EXPECT_EQ(mel.values.size(), c.frames * 64);
  }
}

TEST(GigaAmLogMel, SamplesAfterTheLastWholeFrameChangeNothing) {
  std::vector<float> audio = reference_signal();
  audio.resize(16000, 0.1f);
  const auto whole = compute_log_mel(audio, MelConfig::gigaam());
  // Frame 99 ends exactly at sample 16000 and a 100th would need 16160. The 159 added samples are
  // loud, so any use of them would show in the exact comparison.
  audio.resize(16159, 0.9f);
  const auto longer = compute_log_mel(audio, MelConfig::gigaam());
  EXPECT_EQ(whole.values, longer.values);
}

TEST(GigaAmLogMel, SilenceSitsAtTheFloorOfEachVariant) {
  MelConfig preemphasis = MelConfig::gigaam();
  preemphasis.preemphasis = 0.97f;
  for (const auto& [config, floor] :
       {std::pair{MelConfig::gigaam(), std::log(1e-9f)}, {preemphasis, std::log(1e-10f)}}) {
    const auto mel = compute_log_mel(std::vector<float>(1000, 0.0f), config);
    // Without a frame the loop below would check nothing and pass.
    ASSERT_GT(mel.rows, 0u);
    for (float v : mel.values) EXPECT_FLOAT_EQ(v, floor);
  }
  EXPECT_NEAR(std::log(1e-9f), -20.723f, 1e-3);
}

TEST(GigaAmLogMel, PreemphasisVariantCountsFramesItsOwnWay) {
  MelConfig config = MelConfig::gigaam();
  config.preemphasis = 0.97f;
  const struct {
    bool whole_frames_only;
    size_t samples, frames;
  } cases[] = {{false, 0, 0},   {false, 1, 1},  {false, 160, 1}, {false, 161, 2},
               {false, 800, 5}, {true, 319, 0}, {true, 320, 1},  {true, 800, 4}};
  // Without whole frames the count is samples / 160 rounded up, so 161 gives 2 and 800 gives 5.
  // With whole frames 800 gives (800 - 320) / 160 + 1 = 4.
  for (const auto& c : cases) {
    config.whole_frames_only = c.whole_frames_only;
    const auto mel = compute_log_mel(std::vector<float>(c.samples, 0.2f), config);
    EXPECT_EQ(mel.rows, c.frames) << c.samples << " samples, whole frames " << c.whole_frames_only;
  }
  // Unnormalised input is scaled to the 16-bit range: a louder spectrum by 20 log(32768) in power.
  config.whole_frames_only = true;
  // The signal must lie above the floor in every band: silence would give the floor in both runs
  // and a difference of 0, not 2 * ln(32768), about 20.79.
  const std::vector<float> audio = reference_signal();
  const auto plain = compute_log_mel(audio, config);
  config.normalized_input = false;
  const auto scaled = compute_log_mel(audio, config);
  ASSERT_EQ(plain.values.size(), scaled.values.size());
  for (size_t i = 0; i < plain.values.size(); ++i) {
    EXPECT_NEAR(scaled.values[i] - plain.values[i], 2 * std::log(32768.0f), 1e-3);
  }
}

TEST(GigaAmLogMel, FilterbankShape) {
  // A 320-point transform has 320 / 2 + 1 = 161 bins, 50 Hz apart at 16 kHz. Bin 1 is 50 Hz and
  // bin 160 is 8000 Hz.
  const auto fb = sonolith::mel_filterbank(64, 320, 16000, 0.0f, 8000.0f);
  ASSERT_EQ(fb.rows, 64u);
  ASSERT_EQ(fb.cols, 161u);
  // The lowest bands are narrower than a bin: one weight each, at bin 1.
  for (size_t j = 0; j < fb.cols; ++j) {
    if (j == 1) continue;
    EXPECT_EQ(fb.at(0, j), 0.0f) << j;
    EXPECT_EQ(fb.at(1, j), 0.0f) << j;
  }
  // Bin 1 lies between the centres of bands 0 and 1, near 27.7 and 56.4 Hz. It is on the falling
  // side of one triangle and the rising side of the other, so the two weights add up to 1.
  EXPECT_NEAR(fb.at(0, 1), 0.2238f, 1e-4);
  EXPECT_NEAR(fb.at(1, 1), 0.7762f, 1e-4);
  for (size_t m = 0; m < fb.rows; ++m) {
    float peak = 0.0f;
    for (size_t j = 0; j < fb.cols; ++j) peak = std::max(peak, fb.at(m, j));
    // A band that falls between two bins would have no weight at all and stay at the floor for any
    // sound.
    EXPECT_GT(peak, 0.0f) << "band " << m;
    EXPECT_LE(peak, 1.0f) << "band " << m;  // not area-normalised: at most 1
  }
  EXPECT_GT(fb.at(63, 159), 0.0f);
  EXPECT_NEAR(fb.at(63, 160), 0.0f, 1e-4);  // the top band ends at 8000 Hz (up to float rounding)
}

}  // namespace
