// The audio file loader on tiny files made here: both roads on every container the program meets, the
// routing to the external decoder, and the refusal of files that try to reach other files.
#include "audio_toolkit/audio_file_loader.h"
#include "unit/audio_toolkit/sound_file_fixture.h"

#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace velmar::audio_toolkit {
namespace {

using test_support::TempDir;

// Returns an empty string when the program is not found, which the test below uses to decide
// whether to skip.
std::string ffmpeg_program() {
  auto found = platform::find_program("ffmpeg", platform::default_program_search());
  return found ? found->string() : std::string();
}

// Makes a fixture with the real ffmpeg: a 440 Hz tone of `seconds` at `rate` with `channels`.
bool make_tone(const std::filesystem::path& out, int rate, int channels, double seconds,
               const std::vector<std::string>& codec) {
  std::string command =
      "'" + ffmpeg_program() +
      "' -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
      ":duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels);
  for (const auto& a : codec) command += " " + a;
  command += " '" + out.string() + "'";
  // False covers an ffmpeg that lacks the codec as well as one that cannot run; the caller sets
  // that container aside instead of failing.
  return std::system(command.c_str()) == 0;
}

// The root of the mean square, summed in double so that many small squares do not lose precision.
// An empty input gives 0 instead of a division by zero. For a sine with a peak of 0.125 the result
// is 0.125 / √2, about 0.088.
double rms(const std::vector<float>& s) {
  if (s.empty()) return 0;
  double sum = 0;
  for (float x : s) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

struct ContainerCase {
  const char* name;
  int rate;
  int channels;
  std::vector<std::string> codec;
};

// Both roads read every container that holds audio in the one file given; the external road is taken here
// whatever the extension.
TEST(AudioFileLoader, DecodesEveryContainerOnBothRoadsToSixteenKilohertzMono) {
  if (ffmpeg_program().empty()) GTEST_SKIP() << "the ffmpeg program makes these fixtures";
  const std::vector<ContainerCase> cases = {
      {"pcm.wav", 44100, 2, {"-c:a", "pcm_s16le"}},   {"adpcm.wav", 44100, 2, {"-c:a", "adpcm_ms"}},
      {"tone.mp3", 44100, 2, {"-c:a", "libmp3lame"}}, {"tone.flac", 48000, 1, {"-c:a", "flac"}},
      {"tone.ogg", 44100, 2, {"-c:a", "libvorbis"}},  {"tone.m4a", 48000, 2, {"-c:a", "aac"}},
      {"tone.webm", 48000, 2, {"-c:a", "libopus"}},   {"tone.tta", 44100, 1, {"-c:a", "tta"}},
      {"tone.voc", 22050, 1, {"-c:a", "pcm_u8"}},     {"tone.opus", 48000, 2, {"-c:a", "libopus"}},
      {"tone.mka", 44100, 2, {"-c:a", "flac"}},       {"tone.caf", 44100, 2, {"-c:a", "pcm_s16le"}},
      {"tone.w64", 48000, 1, {"-c:a", "pcm_s24le"}},  {"tone.ac3", 48000, 2, {"-c:a", "ac3"}},
  };
  // Looked up separately from ffmpeg, because the external decoder is tried only when ffprobe is
  // present too.
  const bool programs = platform::find_program("ffprobe", platform::default_program_search()).has_value();
  ExternalDecoder external;
  TempDir dir;
  std::vector<std::string> unmade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.path() / c.name;
    if (!make_tone(path, c.rate, c.channels, 1.0, c.codec)) {
      // A container this ffmpeg cannot produce is noted and passed over, so the remaining ones are
      // still checked.
      unmade.push_back(c.name);
      continue;
    }
    std::vector<unsigned> reports;
    auto decoded =
        decode_with_libraries(path, audio_file_extension(path), [&](std::uint8_t p) { reports.push_back(p); });
    ASSERT_TRUE(decoded) << decoded.error();
    // One second at 16 kHz, give or take the codec's priming and padding.
    EXPECT_NEAR(static_cast<double>(decoded.value().size()), 16000.0, 1200.0);
    // The tone is 1/8 of full scale (ffmpeg spreads it over two channels at -3 dB); the mean of equal
    // channels keeps each channel's level.
    EXPECT_NEAR(rms(decoded.value()), 0.125 / std::sqrt(2.0) / (c.channels == 2 ? std::sqrt(2.0) : 1.0), 0.01);
    ASSERT_FALSE(reports.empty());
    // Progress may repeat a value but must not go back. Decoding covers just the part up to 30.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 30u);
    EXPECT_GE(reports.front(), 5u);

    if (!programs) continue;
    auto external_decoded = external.decode_with_ffmpeg(path, {});
    ASSERT_TRUE(external_decoded) << external_decoded.error();
    // The same tolerance as for the libraries, from 14800 to 17200 samples. It leaves room for
    // codecs that add samples at the start or the end.
    EXPECT_NEAR(static_cast<double>(external_decoded.value().size()), 16000.0, 1200.0);
    // ffmpeg's own mix to one channel (-3 dB per channel) undoes the spread.
    EXPECT_NEAR(rms(external_decoded.value()), 0.125 / std::sqrt(2.0), 0.01);
  }
  // The skip comes after the loop, so the containers that could be made have been checked by then
  // and the message names the others.
  if (!unmade.empty()) {
    std::string list;
    for (const auto& name : unmade) list += " " + name;
    GTEST_SKIP() << "this ffmpeg cannot make:" << list;
  }
  if (!programs) GTEST_SKIP() << "no ffprobe: the external road was not tried";
}

TEST(AudioFileLoader, StereoBecomesTheMeanOfItsChannelsAndSixteenKilohertzMonoIsKeptSampleForSample) {
  TempDir dir;
  std::vector<float> stereo;
  // Writes 1600 frames of two samples each. The file is already at 16 kHz, so 1600 samples must
  // come out, each of them (0.5 + 0.25) / 2 = 0.375.
  for (int i = 0; i < 1600; ++i) {
    stereo.push_back(0.5f);
    stereo.push_back(0.25f);
  }
  test::write_sound_file(dir.path() / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 2, stereo);
  auto mixed = decode_with_libraries(dir.path() / "stereo.wav", "wav", {});
  ASSERT_TRUE(mixed) << mixed.error();
  ASSERT_EQ(mixed.value().size(), 1600u);
  for (float x : mixed.value()) {
    ASSERT_FLOAT_EQ(x, 0.375f);
  }

  std::vector<float> mono(777);
  // A sawtooth that repeats every 50 samples, from -0.3 to about 0.47, so a shift or a dropped
  // sample would show in the comparison.
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(i % 50) / 64.0f - 0.3f;
  test::write_sound_file(dir.path() / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, mono);
  auto same = decode_with_libraries(dir.path() / "mono.wav", "wav", {});
  ASSERT_TRUE(same) << same.error();
  // Exact equality is possible because float samples at 16 kHz in one channel need neither
  // conversion, mixing nor resampling.
  EXPECT_EQ(same.value(), mono);
}

TEST(AudioFileLoader, OutputLengthFollowsTheInputAtSixteenKilohertz) {
  TempDir dir;
  std::vector<float> short_block(1024, 0.1f);
  test::write_sound_file(dir.path() / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, short_block);
  auto decoded = decode_with_libraries(dir.path() / "short.wav", "wav", {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded.value().size(), 372u);  // 1024 × 16000 / 44100 = 371.5, rounded

  // One sample at 48 kHz is a third of a sample at 16 kHz and rounds to 0. Nothing is left after
  // resampling, and that is an error rather than an empty success.
  std::vector<float> one{0.5f};
  test::write_sound_file(dir.path() / "one.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, one);
  auto none = decode_with_libraries(dir.path() / "one.wav", "wav", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Audio file contains no samples");
}

TEST(AudioFileLoader, FailuresNameTheFile) {
  TempDir dir;
  auto missing = dir.path() / "gone.flac";
  auto result = decode_with_libraries(missing, "flac", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to open audio file: \"" + missing.string() + "\"");

  // A folder gives the same error as a missing file, with its path in quotes.
  auto folder = decode_with_libraries(dir.path(), "", {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to open audio file: \"" + dir.path().string() + "\"");

  auto text = dir.path() / "notes.wav";
  std::ofstream(text) << "RIFF but not really a wave file at all";
  auto garbage = decode_with_libraries(text, "wav", {});
  ASSERT_FALSE(garbage);
  // Only the start of the text and the path are checked, because which step rejects the content is
  // left open.
  EXPECT_TRUE(garbage.error().starts_with("Failed to")) << garbage.error();
  EXPECT_NE(garbage.error().find(text.string()), std::string::npos);
}

// A list file holds no audio itself but names other files or addresses, which a decoder could open
// on its own. Such a file must be refused as a whole, whatever its extension.
TEST(AudioFileLoader, APlaylistOrConcatListCannotReachAnotherFile) {
  TempDir dir;
  std::vector<float> tone(16000, 0.25f);
  // The file named by the lists exists and holds valid audio, so a decoder that followed them
  // would succeed and the test would notice.
  test::write_sound_file(dir.path() / "secret.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, tone);
  const std::vector<std::pair<const char*, std::string>> lists = {
      {"list.ffconcat", "ffconcat version 1.0\nfile secret.wav\n"},
      {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsecret.wav\n#EXT-X-ENDLIST\n"},
      {"list.m3u8.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nhttp://127.0.0.1:9/x.wav\n#EXT-X-ENDLIST\n"},
  };
  for (const auto& [name, body] : lists) {
    SCOPED_TRACE(name);
    std::ofstream(dir.path() / name) << body;
    // The extension comes from the last part of the name, so list.m3u8.mp3 is passed on as mp3.
    // The refusal therefore has to rest on the content.
    auto result = decode_with_libraries(dir.path() / name, audio_file_extension(dir.path() / name), {});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Refused audio file " + quoted_path(dir.path() / name))) << result.error();
  }
}

// Only the file name counts: a dot in a folder's name is ignored, and a leading dot marks a hidden
// file without an extension. Of several extensions the last one is taken, so talk.mp3.bak gives
// bak.
TEST(AudioFileLoader, ExtensionIsTheLastDottedPartLowered) {
  EXPECT_EQ(audio_file_extension("/a/b/Talk.MP3"), "mp3");
  EXPECT_EQ(audio_file_extension("/a/b/talk.mp3.bak"), "bak");
  EXPECT_EQ(audio_file_extension("/a/b/.hidden"), "");
  EXPECT_EQ(audio_file_extension("/a/b/plain"), "");
  EXPECT_EQ(audio_file_extension("/a.d/plain"), "");
}

}  // namespace
}  // namespace velmar::audio_toolkit
