/*
 * Checks the WAV writer and the sample-count check against the 16 kHz mono 16-bit format. Helpers
 * load a file into memory and take little-endian numbers from it, so the header is checked without
 * the library's own reader. Later tests cover replacing files, permissions, failures and
 * WavWriter, whose pieces become a file on commit. Each test works in its own scratch folder,
 * which lets some of them count directory entries to find leftovers.
 */
#include "audio_toolkit/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sys/stat.h>

#include "audio_toolkit/wav_reader.h"
#include "unit/audio_toolkit/speech_fixture.h"

using velmar::audio_toolkit::verify_wav_sample_count;
using velmar::audio_toolkit::write_wav_file;

namespace {

std::vector<uint8_t> bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream buffer iterators pass on every byte, including those that formatted reading would skip
  // as white space. A missing file gives an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is cast before the shift because a byte promotes to int, where 128 << 24 does not
  // fit. The caller must make sure that at + 3 is in range.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Bytes 01 80 make 0x8001, which the cast turns into -32767.
int16_t s16(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

TEST(WavFileTest, HeaderAndSampleConversion) {
  velmar::test::ScratchDir dir;
  auto path = dir.path() / "velmar-1.wav";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Sample {
    float in;
    int16_t out;
  };
  // Samples are limited to ±1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and so
  // 16383, -0.99999 gives -32766.67 and so -32766. NaN becomes 0.
  const Sample table[] = {{0.0f, 0},       {1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16383},
                          {-0.5f, -16383}, {1.5f, 32767}, {-2.0f, -32767}, {0.00002f, 0},
                          {-0.00002f, 0},  {nan, 0},      {0.25f, 8191},   {-0.99999f, -32766}};
  std::vector<float> samples;
  for (auto s : table) samples.push_back(s.in);
  ASSERT_TRUE(write_wav_file(path, samples).ok());

  auto b = bytes_of(path);
  const size_t n = std::size(table);
  // 12 samples make 44 + 24 = 68 bytes. Stopping here on a mismatch keeps the indexing below in
  // range.
  ASSERT_EQ(b.size(), 44 + 2 * n);
  const std::vector<uint8_t> header_text = {'R', 'I', 'F', 'F'};
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), header_text);
  // The RIFF size leaves out the first 8 bytes: 68 - 8 = 60.
  EXPECT_EQ(u32(b, 4), 36 + 2 * n);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(s16(b, 20), 1);  // PCM
  EXPECT_EQ(s16(b, 22), 1);  // channels
  EXPECT_EQ(u32(b, 24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes.
  EXPECT_EQ(u32(b, 28), 32000u);
  EXPECT_EQ(s16(b, 32), 2);
  EXPECT_EQ(s16(b, 34), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(b, 40), 2 * n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(s16(b, 44 + 2 * i), table[i].out) << "sample " << i;
  EXPECT_TRUE(verify_wav_sample_count(path, n).ok());
}

TEST(WavFileTest, EmptyRecordingIsAHeaderOnly) {
  velmar::test::ScratchDir dir;
  auto path = dir.path() / "empty.wav";
  ASSERT_TRUE(write_wav_file(path, {}).ok());
  auto b = bytes_of(path);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(u32(b, 4), 36u);
  EXPECT_EQ(u32(b, 40), 0u);
  EXPECT_TRUE(verify_wav_sample_count(path, 0).ok());
}

TEST(WavFileTest, SampleCountCheck) {
  velmar::test::ScratchDir dir;
  auto path = dir.path() / "frame.wav";
  ASSERT_TRUE(write_wav_file(path, std::vector<float>(480, 0.1f)).ok());
  EXPECT_TRUE(verify_wav_sample_count(path, 480).ok());
  auto mismatch = verify_wav_sample_count(path, 481);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "WAV sample count mismatch: expected 481, got 480");

  // A file that is not a WAV, and no file at all, give the reader's error.
  std::ofstream(dir.path() / "junk.wav") << "not a wav file at all, just text";
  // Expecting 0 matters: a reader that took junk for an empty recording would pass the count.
  EXPECT_FALSE(verify_wav_sample_count(dir.path() / "junk.wav", 0).ok());
  EXPECT_FALSE(verify_wav_sample_count(dir.path() / "absent.wav", 0).ok());
}

TEST(WavFileTest, ReplacesAnExistingFileAndLeavesNoTemporaries) {
  velmar::test::ScratchDir dir;
  auto path = dir.path() / "velmar-2.wav";
  ASSERT_TRUE(write_wav_file(path, std::vector<float>(1000, 0.5f)).ok());
  ASSERT_TRUE(write_wav_file(path, std::vector<float>(10, -0.5f)).ok());
  // 44 + 2 × 10 bytes; a larger size would mean that a tail of the first, 2044-byte file survived.
  EXPECT_EQ(bytes_of(path).size(), 44u + 20u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A recording may sit in a folder others can enter: the file itself is readable by its owner only.
TEST(WavFileTest, RecordingsAreReadableByTheOwnerOnly) {
  velmar::test::ScratchDir dir;
  // Under this mask a file created with 0666 ends up as 0644, so mode 0600 must come from the
  // writer.
  const mode_t old_mask = ::umask(022);
  auto whole = dir.path() / "whole.wav";
  ASSERT_TRUE(write_wav_file(whole, std::vector<float>(100, 0.1f)).ok());
  auto pieces = dir.path() / "pieces.wav";
  auto writer = velmar::audio_toolkit::WavWriter::create(pieces);
  ASSERT_TRUE(writer.ok()) << writer.error();
  ASSERT_TRUE(writer.value().append(std::vector<float>(100, 0.1f)).ok());
  ASSERT_TRUE(writer.value().commit().ok());
  ::umask(old_mask);
  for (const auto& path : {whole, pieces}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

TEST(WavFileTest, MissingFolderFailsAndCreatesNothing) {
  velmar::test::ScratchDir dir;
  auto path = dir.path() / "no-such-folder" / "velmar-3.wav";
  auto status = write_wav_file(path, std::vector<float>(10, 0.0f));
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("No such file or directory"), std::string::npos) << status.error();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

TEST(WavFileTest, ReadsBackAsMonoFloats) {
  velmar::test::ScratchDir dir;
  auto path = dir.path() / "back.wav";
  ASSERT_TRUE(write_wav_file(path, std::vector<float>{0.5f, -0.25f, 0.0f}).ok());
  auto audio = velmar::audio_toolkit::read_wav_mono(path);
  ASSERT_TRUE(audio.ok()) << audio.error();
  EXPECT_EQ(audio.value().sample_rate, 16000u);
  ASSERT_EQ(audio.value().samples.size(), 3u);
  // 0.5 is stored as 16383 and reads back as 16383 / 32768 = 0.49997, within the tolerance.
  EXPECT_NEAR(audio.value().samples[0], 0.5f, 1e-4);
  EXPECT_NEAR(audio.value().samples[1], -0.25f, 1e-4);
}

TEST(WavFileTest, WriterInPiecesMakesTheSameFileAndAppearsOnlyOnCommit) {
  velmar::test::ScratchDir dir;
  std::vector<float> samples(10000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
  auto whole = dir.path() / "whole.wav";
  ASSERT_TRUE(write_wav_file(whole, samples).ok());

  auto pieces = dir.path() / "pieces.wav";
  auto writer = velmar::audio_toolkit::WavWriter::create(pieces);
  ASSERT_TRUE(writer.ok()) << writer.error();
  // Pieces smaller and larger than the writer's block, and an empty one.
  std::span<const float> rest(samples);
  // rest.size() is read once, when the list is built, so the last entry is 10000; min cuts it to
  // the 1807 samples left after 1 + 0 + 4095 + 4097.
  for (size_t n : {size_t{1}, size_t{0}, size_t{4095}, size_t{4097}, rest.size()}) {
    n = std::min(n, rest.size());
    ASSERT_TRUE(writer.value().append(rest.first(n)).ok());
    rest = rest.subspan(n);
  }
  EXPECT_FALSE(std::filesystem::exists(pieces));
  ASSERT_TRUE(writer.value().commit().ok());
  // Equal bytes include the header sizes, which depend on the total over the pieces.
  EXPECT_EQ(bytes_of(pieces), bytes_of(whole));
  EXPECT_FALSE(writer.value().append(samples).ok());

  // A writer dropped before commit leaves nothing behind.
  {
    auto dropped = velmar::audio_toolkit::WavWriter::create(dir.path() / "dropped.wav");
    ASSERT_TRUE(dropped.ok());
    ASSERT_TRUE(dropped.value().append(samples).ok());
  }
  // These are whole.wav and pieces.wav; a third entry would be dropped.wav or a leftover
  // temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}
