/*
 * Writes small sound files into a scratch directory and checks what the WAV reader makes of them:
 * which sample rates and containers it takes, how stereo becomes mono, and what its errors say. A
 * file can be read in blocks, with WavReader::open and then repeated read calls, or in one go with
 * read_wav_mono. The rate and stereo tests put the same file through both and expect the same
 * error text or the same samples. Results are asserted to be ok before their value is used.
 */
#include "audio_toolkit/wav_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <string>
#include <vector>

#include "unit/audio_toolkit/sound_file_fixture.h"
#include "unit/audio_toolkit/speech_fixture.h"

using velmar::audio_toolkit::read_wav_mono;
using velmar::audio_toolkit::WavReader;
using velmar::test::write_sound_file;

TEST(WavReaderTest, SampleRatesOutsideTheSaneRangeAreRefused) {
  // A tiny file at 1 Hz would otherwise become minutes of 16 kHz audio to resample and score.
  struct Case {
    int rate;
    bool accepted;
  };
  // Both limits are inclusive: 1000 and 384000 pass while 999 and 384001 fail, so a bound that is
  // off by one shows up here.
  const Case cases[] = {{1, false}, {999, false}, {1000, true}, {8000, true}, {384000, true}, {384001, false}};
  velmar::test::ScratchDir dir;
  const std::vector<float> samples(16, 0.25f);
  for (const auto& c : cases) {
    auto path = dir.path() / ("rate-" + std::to_string(c.rate) + ".wav");
    write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, 1, samples);
    auto reader = WavReader::open(path);
    auto whole = read_wav_mono(path);
    if (c.accepted) {
      ASSERT_TRUE(reader.ok()) << reader.error();
      EXPECT_EQ(reader.value().sample_rate(), static_cast<uint32_t>(c.rate));
      ASSERT_TRUE(whole.ok()) << whole.error();
    } else {
      ASSERT_FALSE(reader.ok()) << c.rate;
      // The whole text is compared, so a change to the limits or the wording of the message has to
      // be made here too.
      EXPECT_EQ(reader.error(),
                path.string() + ": sample rate " + std::to_string(c.rate) + " Hz is outside 1000..384000 Hz");
      ASSERT_FALSE(whole.ok());
      EXPECT_EQ(whole.error(), reader.error());
    }
  }
}

TEST(WavReaderTest, OnlyWavContainersAreRead) {
  struct Case {
    const char* name;
    int format;
    const char* found;  // nullptr: read
  };
  // libsndfile gives the extensible header its own major format, SF_FORMAT_WAVEX, so a check for
  // SF_FORMAT_WAV alone would refuse the second row.
  const Case cases[] = {
      {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr},
      {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, nullptr},
      {"lossless.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC (Free Lossless Audio Codec)"},
      {"apple.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF (Apple/SGI)"},
      // A FLAC stream named like a WAV file: the content decides, not the name.
      {"disguised.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC (Free Lossless Audio Codec)"},
  };
  velmar::test::ScratchDir dir;
  const std::vector<float> samples(480, 0.5f);
  for (const auto& c : cases) {
    auto path = dir.path() / c.name;
    write_sound_file(path, c.format, 16000, 1, samples);
    auto audio = read_wav_mono(path);
    if (!c.found) {
      ASSERT_TRUE(audio.ok()) << c.name << ": " << audio.error();
      EXPECT_EQ(audio.value().samples.size(), samples.size());
    } else {
      ASSERT_FALSE(audio.ok()) << c.name;
      EXPECT_EQ(audio.error(), path.string() + ": expected a WAV file, found " + c.found);
    }
  }
}

TEST(WavReaderTest, BlocksDownMixAndJoinToTheWholeFile) {
  velmar::test::ScratchDir dir;
  auto path = dir.path() / "stereo.wav";
  // Left rises, right falls: every mono sample is the mean of its pair.
  std::vector<float> interleaved;
  // Dividing by powers of two keeps each value and each mean exact in a float, which is why the
  // samples can be compared with == below. For i = 1000 the pair is 0.48828125 and -0.244140625,
  // and the mean is 0.1220703125.
  for (int i = 0; i < 1001; ++i) {
    interleaved.push_back(static_cast<float>(i) / 2048.0f);
    interleaved.push_back(-static_cast<float>(i) / 4096.0f);
  }
  write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, interleaved);

  auto reader = WavReader::open(path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(reader.value().frames(), 1001u);
  std::vector<float> joined;
  size_t blocks = 0;
  for (;;) {
    auto block = reader.value().read(100);
    ASSERT_TRUE(block.ok()) << block.error();
    // An empty block marks the end of the file; it leaves the loop before it is counted.
    if (block.value().empty()) break;
    EXPECT_LE(block.value().size(), 100u);
    joined.insert(joined.end(), block.value().begin(), block.value().end());
    ++blocks;
  }
  // 1001 frames need at least eleven reads of up to 100. The limit counts mono frames: 2002
  // interleaved samples would need 21.
  EXPECT_EQ(blocks, 11u);
  ASSERT_EQ(joined.size(), 1001u);
  for (size_t i = 0; i < joined.size(); ++i) {
    ASSERT_EQ(joined[i], (interleaved[2 * i] + interleaved[2 * i + 1]) / 2.0f) << i;
  }
  auto whole = read_wav_mono(path);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole.value().samples, joined);
}

TEST(WavReaderTest, UnreadableFilesNameThePath) {
  velmar::test::ScratchDir dir;
  for (auto path : {dir.path() / "absent.wav", dir.path() / "empty.wav"}) {
    // Opening the stream creates a file of zero bytes, and the temporary closes it before the
    // read. The absent path is left uncreated.
    if (path.filename() == "empty.wav") std::ofstream(path).flush();
    auto audio = read_wav_mono(path);
    ASSERT_FALSE(audio.ok());
    EXPECT_TRUE(audio.error().starts_with(path.string() + ": ")) << audio.error();
  }
}
