/*
 * Checks decode_sound_file against small files that the tests write into a temp folder. Decoding
 * takes a path, an output channel count and an output rate, and gives interleaved floats or an
 * error text. The tests go from samples that pass unchanged, through channel mapping and
 * resampling, to files that cannot be decoded.
 */
#include "audio_toolkit/sound_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "test_support/temp_dir.h"
#include "unit/audio_toolkit/sound_file_fixture.h"

namespace velmar::audio_toolkit {
namespace {

// Float encoding keeps the samples bit for bit, so decoded values can be compared with ==.
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

TEST(SoundFile, StereoAtTheOutputRateIsTakenAsItIs) {
  test_support::TempDir dir;
  auto path = dir.path() / "s.wav";
  std::vector<float> samples = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
  test::write_sound_file(path, kWav, 48000, 2, samples);
  auto decoded = decode_sound_file(path, 2, 48000);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded.value(), samples);
}

TEST(SoundFile, ChannelsAreMappedToTheOutput) {
  test_support::TempDir dir;
  auto mono = dir.path() / "mono.wav";
  auto stereo = dir.path() / "stereo.wav";
  test::write_sound_file(mono, kWav, 48000, 1, std::vector<float>{0.5f, -0.25f});
  test::write_sound_file(stereo, kWav, 48000, 2, std::vector<float>{0.5f, 0.1f, -0.2f, -0.4f});
  // Mono to every output channel.
  EXPECT_EQ(decode_sound_file(mono, 3, 48000).value(), (std::vector<float>{0.5f, 0.5f, 0.5f, -0.25f, -0.25f, -0.25f}));
  // Stereo to mono: the mean.
  auto down = decode_sound_file(stereo, 1, 48000).value();
  ASSERT_EQ(down.size(), 2u);
  // (0.5 + 0.1) / 2 = 0.3; the mean is rounded, hence the float tolerance.
  EXPECT_FLOAT_EQ(down[0], 0.3f);
  EXPECT_FLOAT_EQ(down[1], -0.3f);
}

TEST(SoundFile, AnotherRateIsResampledToTheOutputLength) {
  test_support::TempDir dir;
  auto path = dir.path() / "tone.wav";
  std::vector<float> tone(16000);  // one second of 440 Hz at 16 kHz
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / 16000.0);
  test::write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, tone);
  auto decoded = decode_sound_file(path, 2, 48000);
  ASSERT_TRUE(decoded) << decoded.error();
  const auto& out = decoded.value();
  // One second of stereo is 96000 samples; the tolerance of 96 samples is 1 ms.
  EXPECT_NEAR(static_cast<double>(out.size()), 2.0 * 48000, 2 * 48.0);
  float peak = 0;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    // Both channels come from one mono signal, so they must match exactly.
    EXPECT_EQ(out[i], out[i + 1]);
    peak = std::max(peak, std::abs(out[i]));
  }
  // The peak shows that resampling kept the level; silence of the right length would pass the
  // checks above.
  EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST(SoundFile, UnreadableFilesNameThePath) {
  test_support::TempDir dir;
  auto missing = dir.path() / "missing.wav";
  auto garbage = dir.path() / "garbage.wav";
  // The temporary stream closes at the end of this statement, so the bytes are written before
  // decoding.
  std::ofstream(garbage) << "RIFF not really a sound";
  auto slow = dir.path() / "slow.wav";
  test::write_sound_file(slow, kWav, 1000, 1, std::vector<float>{0.1f});
  for (const auto& path : {missing, garbage}) {
    auto decoded = decode_sound_file(path, 2, 48000);
    ASSERT_FALSE(decoded) << path;
    EXPECT_NE(decoded.error().find(path.string()), std::string::npos) << decoded.error();
  }
  // The lowest accepted rate still decodes.
  EXPECT_TRUE(decode_sound_file(slow, 1, 48000));
}

}  // namespace
}  // namespace velmar::audio_toolkit
